// Tree editors for the fixes: read and rename a call's callee, add a keyword
// argument, find the member name a declaration assigns to, and carry the
// position and token marks of a replaced node over to its replacement.
#include "helpers.hpp"

namespace helpers {

namespace {

const pyutil::Import Attribute{"astroid", "Attribute"};
const pyutil::Import Name{"astroid", "Name"};
const pyutil::Import Assign{"astroid", "Assign"};
const pyutil::Import AssignName{"astroid", "AssignName"};
const pyutil::Import Module{"astroid", "Module"};
const pyutil::Import walk{"asttokens.util", "walk"};

py::object get_function_name(py::handle node) {
    py::object func = node.attr("func");
    if (py::isinstance(func, *Attribute)) return func.attr("attrname");
    if (py::isinstance(func, *Name)) return func.attr("name");
    return py::none();
}

void set_function_name(py::handle node, py::object new_name) {
    py::object func = node.attr("func");
    if (py::isinstance(func, *Attribute)) {
        func.attr("attrname") = std::move(new_name);
    } else if (py::isinstance(func, *Name)) {
        func.attr("name") = std::move(new_name);
    } else {
        PyErr_SetNone(PyExc_NotImplementedError);
        throw py::error_already_set();
    }
}

void add_to_keywords(py::handle keywords, py::handle keyword) {
    if (pyutil::truthy(keywords)) {
        py::object last = keywords[py::int_(-1)];
        // A trailing `**mapping` is told by its printed text.
        if (pyutil::truthy(last.attr("as_string")().attr("startswith")("**"))) {
            keywords.attr("insert")(static_cast<Py_ssize_t>(py::len(keywords)) - 1, keyword);
            return;
        }
    }
    keywords.attr("append")(keyword);
}

}  // namespace

// The first of `node` and its parents that is a statement, or the module
// where the walk reaches it: a module is taken as its own statement without
// asking it (astroid deprecates `Module.statement()`, and the fix drivers'
// placeholder calls sit in bodies directly, outside any statement).  A node
// outside any tree has none, as astroid answers.
py::object statement_of(py::handle node) {
    py::object current = py::reinterpret_borrow<py::object>(node);
    while (!py::isinstance(current, *Module) && !pyutil::truthy(current.attr("is_statement"))) {
        py::object parent = current.attr("parent");
        if (parent.is_none()) {
            std::string message = std::string(py::repr(current)) + " object has no attribute 'parent'";
            PyErr_SetString(PyExc_AttributeError, message.c_str());
            throw py::error_already_set();
        }
        current = parent;
    }
    return current;
}

namespace {

py::object get_member_name(py::handle node) {
    py::object statement = statement_of(node);
    while (!py::isinstance(statement, *Assign)) {
        py::object parent = statement.attr("parent");
        if (!pyutil::truthy(parent)) return py::none();
        statement = statement_of(parent);
    }
    py::object target = statement.attr("targets")[py::int_(0)];
    if (py::isinstance(target, *AssignName)) return target.attr("name");
    return py::none();
}

py::object preserve_metadata(py::object new_node, py::handle old_node) {
    py::object lineno = old_node.attr("lineno");
    for (py::handle child : walk(new_node)) child.attr("lineno") = lineno;
    new_node.attr("first_token") = old_node.attr("first_token");
    new_node.attr("last_token") = old_node.attr("last_token");
    new_node.attr("col_offset") = old_node.attr("col_offset");
    new_node.attr("parent") = old_node.attr("parent");
    return new_node;
}

}  // namespace

void bind_editors(py::module_ &m) {
    m.def("get_function_name", &get_function_name, py::arg("node"),
          "The name in which a call's callee ends (`models.CharField` -> 'CharField'), or None.");
    m.def("set_function_name", &set_function_name, py::arg("node"), py::arg("new_name"),
          "Renames the last component of a call's callee in place.");
    m.def("add_to_keywords", &add_to_keywords, py::arg("keywords"), py::arg("keyword"),
          "Adds a keyword node to a call's keyword list, ahead of a trailing `**` argument.");
    m.def("get_member_name", &get_member_name, py::arg("node"),
          "The plain name assigned by the nearest assignment statement around `node`, or None.");
    m.def("preserve_metadata", &preserve_metadata, py::arg("new_node"), py::arg("old_node"),
          "Gives a new node the line, column, token marks and parent of the node it replaces.");
}

}  // namespace helpers
