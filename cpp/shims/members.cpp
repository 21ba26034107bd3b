// A model's declared members read through an instance.
//
// astroid answers an attribute read through an instance from the assignments
// recorded on the class node (`instance_attrs`) first, adding the class's own
// members to them.  A model whose own method says `self.channel = None` then
// answers `order.channel` with both None and the ForeignKey it declares, and
// no single value is left for the checks to judge.  (Assignments written in
// other modules are not recorded on the class at all: see assignments.cpp.)
//
// So a model class node answers the names that its body, or the body of one
// of its ancestors, binds from the class alone, whatever its methods assign
// to instances; any other name keeps astroid's ordinary answer.  A name
// counts as declared when some binding of it is not an attribute assignment
// (`Order.note = ...` in the models module binds the name, but declares
// nothing).
#include "shims.hpp"

namespace shims {

namespace {

const pyutil::Import ClassDefNode{"astroid.nodes", "ClassDef"};
const pyutil::Import AssignAttrNode{"astroid.nodes", "AssignAttr"};
const pyutil::Import DelAttrNode{"astroid.nodes", "DelAttr"};
const pyutil::Import AttributeInferenceError{"astroid.exceptions", "AttributeInferenceError"};
const pyutil::Import MethodType{"types", "MethodType"};

// Where a model class node keeps the names it declares, once asked.
const char *const DECLARED_NAMES = "declared_member_names";

// Adds the names that the body of `cls` binds.
void add_declared(py::handle cls, py::set &names) {
    py::dict locals = cls.attr("locals");
    for (auto [name, bindings] : locals) {
        for (py::handle binding : bindings) {
            if (!isinstance(binding, *AssignAttrNode) && !isinstance(binding, *DelAttrNode)) {
                names.add(name);
                break;
            }
        }
    }
}

// The names that `cls` and its ancestors declare, worked out on the first
// read through an instance and kept on the class node.
py::object declared_names(py::handle cls) {
    py::object kept = py::getattr(cls, DECLARED_NAMES, py::none());
    if (!kept.is_none()) return kept;
    py::set names;
    add_declared(cls, names);
    for (py::handle ancestor : cls.attr("ancestors")()) add_declared(ancestor, names);
    py::frozenset declared(names);
    py::setattr(cls, DECLARED_NAMES, declared);
    return std::move(declared);
}

// `ClassDef.instance_attr` of a model class: a declared name has no instance
// assignments (astroid then answers from the class), any other name those
// astroid recorded.
py::object declared_first_instance_attr(py::handle cls, py::handle name, py::handle context) {
    if (PySet_Contains(declared_names(cls).ptr(), name.ptr()) == 1)
        pyutil::raise(*AttributeInferenceError, py::arg("target") = cls, py::arg("attribute") = name,
                      py::arg("context") = context);
    return ClassDefNode.attr("instance_attr")(cls, name, context);
}

py::object apply_declared_members_shim(py::handle node) {
    py::setattr(node, "instance_attr", MethodType(self_module.attr("declared_first_instance_attr"), node));
    return py::reinterpret_borrow<py::object>(node);
}

}  // namespace

void bind_members(py::module_ &m) {
    m.def("declared_first_instance_attr", &declared_first_instance_attr, py::arg("cls"), py::arg("name"),
          py::arg("context") = py::none(),
          "A model class's instance attribute lookup: the names the class or an ancestor declares\n"
          "are answered from the class, whatever modules assigned to its instances.");
    m.def("apply_declared_members_shim", &apply_declared_members_shim, py::arg("node"),
          "Makes a model class node answer its declared members through an instance from the class.");
}

}  // namespace shims
