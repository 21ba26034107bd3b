// The toolbox's three small classes: context_string, NodeValueUndefinable and
// NodeTransformVisitor.
#include "helpers.hpp"

namespace helpers {

// `m` must already hold TransformVisitor, which is read here as a base class. bind_values in turn
// reads NodeValueUndefinable from the module while it runs, so these classes have to be registered
// before it.
void bind_types(py::module_ &m) {
    pyutil::ClassBuilder(m, "context_string", py::make_tuple(py::type::of(py::str())))
        .doc("A message template that keeps the finding's arguments.\n\n"
             "Instead of the lint framework rendering a message by applying `%` to\n"
             "a template and the finding's arguments, `%` on this string returns the\n"
             "argument dictionary itself; it is stored with the finding and the\n"
             "message is rendered later, by the last worker of the pipeline.")
        .method("__mod__", [](py::handle, py::object kwargs) { return kwargs; }, py::arg("kwargs"))
        .finish();

    // constant_values raises this when a name is bound but its value cannot be inferred; an
    // unbound name gives None instead. As a TypeError subclass, it is also caught by `except
    // TypeError`.
    pyutil::ClassBuilder(m, "NodeValueUndefinable",
                         py::make_tuple(py::handle(PyExc_TypeError)))
        .finish();

    pyutil::ClassBuilder(m, "NodeTransformVisitor", py::make_tuple(m.attr("TransformVisitor")))
        .doc("A transform visitor that applies its transforms to any node or subtree.")
        .method(
            "visit",
            [](py::handle self, py::object node) { return self.attr("_visit_generic")(node); },
            py::arg("node"))
        .finish();
}

}  // namespace helpers
