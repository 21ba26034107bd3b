// The reverse-code question: does a call build a `RunPython` operation of a
// migration without reverse code?  The checker's finding, the fix's
// predicate and the fix driver all ask it, so they agree on the calls they
// cover.
#include "migrations.hpp"

namespace migrations {

namespace {

const pyutil::Import Attribute{"astroid.nodes", "Attribute"};
const pyutil::Import Call{"astroid.nodes", "Call"};

// The full question: the module is a Django migration and the call's shape
// says reverse code is missing.  The shape is cheap and the migration test
// walks the module, so on a call the shape is asked first; the answer is the
// same either way.
py::object is_missing_reverse(py::handle node) {
    py::object is_migration_file = helpers.attr("is_migration_file");
    if (py::isinstance(node, *Call)) {
        py::object shape = reverse_missing_in_call(node);
        if (shape.is_none() || !pyutil::truthy(is_migration_file(node))) return py::none();
        return shape;
    }
    if (!pyutil::truthy(is_migration_file(node))) return py::none();
    return reverse_missing_in_call(node);
}

}  // namespace

py::object reverse_missing_in_call(py::handle call) {
    // Recognised by the callee's attribute name alone, whatever the receiver
    // (`migrations.RunPython`, `m.RunPython`, `x.RunPython`); a bare
    // `RunPython(...)` is not.
    py::object func = call.attr("func");
    if (!py::isinstance(func, *Attribute) || !pyutil::eq(func.attr("attrname"), "RunPython")) return py::none();
    // A second positional argument is the reverse code (a starred argument
    // counts as one).
    py::object args = call.attr("args");
    if (!args.is_none() && py::len(args) > 1) return py::none();
    // Any `reverse_code=` counts, `reverse_code=None` included; a `**`
    // unpacking has no name and never does.
    return py::bool_(!checkers::find_keyword(call, "reverse_code"));
}

void bind_predicates(py::module_ &m) {
    m.def("is_missing_reverse", &is_missing_reverse, py::arg("node"),
          "Question of C8001: True for a RunPython call of a migration without reverse code, False when it "
          "names reverse_code, None for any other call.");
}

}  // namespace migrations
