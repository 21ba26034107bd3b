// Generic foreign-key field names: every model class node carries, in
// `generic_foreign_key_field_names`, the object-id field names that its
// generic foreign keys are given.
#include "shims.hpp"

namespace shims {

namespace {

py::object looks_like_model(py::handle node) {
    return helpers.attr("is_model")(safe_infer(node));
}

// The text a field-name argument gives: the value of a constant.  Anything
// else (a name, an expression) names no field and contributes nothing.
void add_constant(py::list &names, py::handle argument) {
    if (isinstance(argument, *ConstNode)) names.append(argument.attr("value"));
}

// Whether the call's callee, as printed, ends in `GenericForeignKey`
// (`GenericForeignKey(...)`, `fields.GenericForeignKey(...)`).  Only such
// calls are inferred: inferring every call of every model (every field
// declaration, every call in its methods) made building a models module
// several times dearer.
bool may_make_generic_fk(py::handle call, py::handle generic_fk) {
    py::object func = call.attr("func");
    py::object printed;
    if (isinstance(func, *NameNode))
        printed = func.attr("name");
    else if (isinstance(func, *AttributeNode))
        printed = func.attr("attrname");  // the printed callee ends with it
    else
        printed = func.attr("as_string")();
    return pyutil::truthy(printed.attr("endswith")(generic_fk));
}

void collect_generic_fk_names(py::handle node, py::list &names) {
    py::object calls = node.attr("nodes_of_class")(*CallNode);
    const py::str generic_fk("GenericForeignKey");
    const py::str fk_field("fk_field");
    for (py::handle call : calls) {
        if (!may_make_generic_fk(call, generic_fk)) continue;
        py::object value = safe_infer(call);
        if (!pyutil::truthy(value)) continue;
        // A value without a name (an inferred object of another kind) is no
        // generic foreign key.
        py::object name = py::getattr(value, "name", py::none());
        if (name.is_none() || !equals(name, generic_fk)) continue;
        // The object-id field is the second parameter (ct_field, fk_field,
        // for_concrete_model), passed by keyword or by position whatever
        // else the call passes: `GenericForeignKey("ct", "oid",
        // for_concrete_model=False)` names "oid" as surely as the call
        // without the keyword does.
        py::object keywords = call.attr("keywords");
        bool by_keyword = false;
        if (pyutil::truthy(keywords)) {
            for (py::handle keyword : keywords) {
                if (!equals(keyword.attr("arg"), fk_field)) continue;
                add_constant(names, keyword.attr("value"));
                by_keyword = true;
            }
        }
        py::object args = call.attr("args");
        if (!by_keyword && py::len(args) >= 2) add_constant(names, args[py::int_(1)]);
    }
}

py::object apply_is_used_in_generic_fk_shim(py::handle node) {
    py::list names;
    if (pyutil::truthy(helpers.attr("is_model")(node))) collect_generic_fk_names(node, names);
    py::setattr(node, "generic_foreign_key_field_names", names);
    return py::reinterpret_borrow<py::object>(node);
}

}  // namespace

void bind_generic_fk(py::module_ &m) {
    m.def("looks_like_model", &looks_like_model, py::arg("node"));
    m.def("apply_is_used_in_generic_fk_shim", &apply_is_used_in_generic_fk_shim, py::arg("node"));
}

}  // namespace shims
