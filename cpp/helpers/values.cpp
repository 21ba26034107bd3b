// Node values and call arguments: astroid nodes to plain Python values, the
// value bound to a name, and the default and explicit arguments of a call.
#include "helpers.hpp"
#include "inference.hpp"

namespace helpers {

namespace {

const pyutil::Import BinOp{"astroid", "BinOp"};
const pyutil::Import Attribute{"astroid", "Attribute"};
const pyutil::Import AssignName{"astroid", "AssignName"};
const pyutil::Import Name{"astroid", "Name"};
const pyutil::Import Const{"astroid", "Const"};
const pyutil::Import List{"astroid", "List"};
const pyutil::Import Tuple{"astroid", "Tuple"};
const pyutil::Import Dict{"astroid", "Dict"};
const pyutil::Import ImportFrom{"astroid", "ImportFrom"};

using pyutil::steal_or_throw;

using pyutil::unpack_pair;

bool is_hashable(py::handle value) {
    if (PyObject_Hash(value.ptr()) != -1) return true;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

py::object dict_to_value(py::handle node) {
    py::dict result;
    for (py::handle item : node.attr("items")) {
        auto [key_node, value_node] = unpack_pair(item);
        py::object key = astroid_node_to_value(key_node);
        // A tuple or list key converts to a list, which cannot be a dict key:
        // such a key stays the node it was written as.
        if (!is_hashable(key)) key = key_node;
        py::object value = astroid_node_to_value(value_node);
        if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    return std::move(result);
}

py::object constant_values(py::handle node, py::handle key, py::handle undefinable) {
    py::object binding;
    try {
        binding = node[key];
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return py::none();
    }
    if (py::isinstance(binding, *ImportFrom)) return py::none();
    py::object inferred = safe_infer(binding);
    if (pyutil::truthy(inferred)) return astroid_node_to_value(inferred);
    PyErr_SetNone(undefinable.ptr());
    throw py::error_already_set();
}

// Records `parameter`'s default in `mapping` unless an earlier class of the
// chain declared it; Django marks "no default" with the bare name
// NOT_PROVIDED, which is left out.
void record_default(py::dict &mapping, py::handle parameter, py::handle default_node) {
    py::object name = py::getattr(default_node, "name", py::none());
    if (pyutil::eq(name, "NOT_PROVIDED")) return;
    py::object value = astroid_node_to_value(default_node);
    py::object parameter_name = parameter.attr("name");
    if (!PyDict_SetDefault(mapping.ptr(), parameter_name.ptr(), value.ptr())) throw py::error_already_set();
}

// Parameter name to declared default along the class chain of what the call
// creates, the most derived declaration winning: the positional parameters'
// defaults and the keyword-only ones (a field class such as SlugField
// declares `db_index=True` after `*args`).
py::object default_arguments(py::handle node) {
    py::dict mapping;
    py::object inferred = safe_infer(node);
    py::object classes = pyutil::truthy(inferred) ? py::object(inferred.attr("mro")()) : py::object(py::list());
    for (py::handle cls : classes) {
        if (!pyutil::contains(cls, py::str("__init__"))) continue;
        py::object args = cls["__init__"].attr("args");
        py::object defaults = args.attr("defaults");
        // Built-in classes (`builtins.object`) have None here: no defaults.
        if (defaults.is_none()) continue;
        auto count = static_cast<Py_ssize_t>(py::len(defaults));
        if (count > 0) {
            // Defaults belong to the last parameters, aligned from the end.
            py::object parameters = args.attr("arguments")[py::slice(py::int_(-count), py::none(), py::none())];
            py::object params_it = steal_or_throw(PyObject_GetIter(parameters.ptr()));
            for (py::handle default_node : defaults) {
                py::object parameter = pyutil::next_or_empty(params_it);
                if (!parameter) break;
                record_default(mapping, parameter, default_node);
            }
        }
        py::object kwonly = py::getattr(args, "kwonlyargs", py::none());
        py::object kw_defaults = py::getattr(args, "kw_defaults", py::none());
        if (kwonly.is_none() || kw_defaults.is_none()) continue;
        // One entry per keyword-only parameter, None where it has no default.
        py::object defaults_it = steal_or_throw(PyObject_GetIter(kw_defaults.ptr()));
        for (py::handle parameter : kwonly) {
            py::object default_node = pyutil::next_or_empty(defaults_it);
            if (!default_node) break;
            if (!default_node.is_none()) record_default(mapping, parameter, default_node);
        }
    }
    return std::move(mapping);
}

py::object explicit_arguments(py::handle node) {
    py::dict mapping;
    py::object keywords = node.attr("keywords");
    if (!pyutil::truthy(keywords)) return std::move(mapping);
    for (py::handle keyword : keywords) {
        // A keyword whose value infers to nothing is left out, as one whose
        // inference fails.
        py::object first = first_inferred(keyword.attr("value"));
        if (!first) continue;
        py::object value = astroid_node_to_value(first);
        py::object name = keyword.attr("arg");
        if (PyDict_SetItem(mapping.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    return std::move(mapping);
}

}  // namespace

py::object astroid_node_to_value(py::handle node) {
    // Cyclic bindings (`x = [A.x]` in class A) recurse without end: stop
    // them with RecursionError instead of running out of C stack.
    pyutil::RecursionGuard guard(" while converting an astroid node to a value");

    if (py::isinstance(node, *BinOp) || py::isinstance(node, *Attribute) || py::isinstance(node, *AssignName)) {
        py::object inferred = safe_infer(node);
        if (pyutil::truthy(inferred)) return astroid_node_to_value(inferred);
        return py::reinterpret_borrow<py::object>(node);
    }
    if (py::isinstance(node, *Name)) {
        auto [scope, bindings] = unpack_pair(node.attr("lookup")(node.attr("name")));
        (void)scope;
        if (pyutil::truthy(bindings)) return astroid_node_to_value(py::object(bindings[py::int_(0)]));
        return py::reinterpret_borrow<py::object>(node);
    }
    if (py::isinstance(node, *Const)) return node.attr("value");
    if (py::isinstance(node, *List) || py::isinstance(node, *Tuple)) {
        py::list result;
        for (py::handle child : node.attr("get_children")()) result.append(astroid_node_to_value(child));
        return std::move(result);
    }
    if (py::isinstance(node, *Dict)) return dict_to_value(node);
    return py::reinterpret_borrow<py::object>(node);
}

void bind_values(py::module_ &m) {
    m.def(
        "astroid_node_to_value", [](py::object node) { return astroid_node_to_value(node); },
        py::arg("node"),
        "The plain value of a node (constant, list, dict, a name through its first binding),\n"
        "or the node itself when it has none.");
    m.def(
        "get_astroid_node_constant_values",
        [undefinable = py::object(m.attr("NodeValueUndefinable"))](py::object node, py::object key) {
            return constant_values(node, key, undefinable);
        },
        py::arg("node"), py::arg("key"),
        "The plain value bound to `key` in the scope `node`; None when it is unbound or imported.");
    m.def("get_node_default_arguments", &default_arguments, py::arg("node"),
          "Parameter name to default value, from the `__init__` methods of the class a call creates.");
    m.def("get_node_explicit_arguments", &explicit_arguments, py::arg("node"),
          "Keyword name to the plain value of its first inference, for the keywords of a call.");
}

}  // namespace helpers
