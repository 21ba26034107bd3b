// The model-field fixes.
//
// Each fix takes the field call that its question matched, edits the callee's
// name and the keyword list in place and returns the same call.  Every node a
// fix makes is linked to its parent, because later questions infer through the
// edited tree.
#include "larkspur.hpp"

namespace larkspur {

namespace {

// A new constant node holding `value`, child of `parent`.
py::object new_const(py::handle value, py::handle parent) {
    py::object node = helpers.attr("const_factory")(value);
    node.attr("parent") = parent;
    return node;
}

void set_value(py::handle keyword, py::handle value) { keyword.attr("value") = new_const(value, keyword); }

// A new keyword `arg=value` added to the call's keyword list, in front of a
// trailing `**` entry.
void add_keyword(py::handle call, py::object keyword, py::handle value) {
    set_value(keyword, value);
    keyword.attr("parent") = call;
    helpers.attr("add_to_keywords")(py::arg("keywords") = call.attr("keywords"), py::arg("keyword") = keyword);
}

void add_keyword(py::handle call, const char *arg, py::handle value) {
    add_keyword(call, astroid.attr("Keyword")(arg), value);
}

// The call's keyword list, made an empty list when the call has none.
py::object ensure_keywords(py::handle call) {
    if (call.attr("keywords").is_none()) call.attr("keywords") = py::list();
    return call.attr("keywords");
}

// Renames the callee to `new_name` where the new name will resolve: an
// attribute callee (`models.CharField`), or a bare name the call's scope
// chain binds.  Anything else (a bare name nothing binds, a callee that
// set_function_name cannot rename) is left alone, and false tells the fix to
// leave the whole call unchanged: a rename to an unbound name would break
// the fixed module at import.
bool rename_callee(py::handle call, const char *new_name) {
    py::object func = call.attr("func");
    if (py::isinstance(func, astroid.attr("Name"))) {
        py::tuple found = func.attr("lookup")(new_name);
        if (!pyutil::truthy(found[1])) return false;
    }
    try {
        helpers.attr("set_function_name")(py::arg("node") = call, py::arg("new_name") = new_name);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_NotImplementedError)) throw;
        return false;
    }
    return true;
}

// `value, label = element`: false when the element does not unpack into two.
bool unpack_pair(py::handle element, py::object &value) {
    py::iterator it;
    try {
        it = py::iter(element);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return false;
    }
    int count = 0;
    for (; it != py::iterator::sentinel(); ++it) {
        if (++count > 2) return false;
        if (count == 1) value = py::reinterpret_borrow<py::object>(*it);
    }
    return count == 2;
}

}  // namespace

// C2000: `blank` becomes True and `null` gives way to `default=''`.
py::object transform_null_to_default_str(py::object node) {
    py::object keywords = ensure_keywords(node);
    py::object null_kw = py::none(), blank_kw = py::none(), default_kw = py::none();

    // A pass that only collects, and may give up before anything is edited.
    for (py::handle keyword : keywords) {
        py::object arg = keyword.attr("arg");
        if (eq(arg, "null")) {
            null_kw = py::reinterpret_borrow<py::object>(keyword);
        } else if (eq(arg, "blank")) {
            blank_kw = py::reinterpret_borrow<py::object>(keyword);
        } else if (eq(arg, "default")) {
            default_kw = py::reinterpret_borrow<py::object>(keyword);
        } else if (eq(arg, "choices")) {
            // An empty-text choice must exist for '' to be a valid default.
            py::object choices = helpers.attr("astroid_node_to_value")(keyword.attr("value"));
            if (!py::isinstance(choices, *Iterable)) return node;
            bool has_empty = false;
            for (py::handle element : choices) {
                py::object value;
                if (!unpack_pair(element, value)) return node;
                if (eq(value, "")) {
                    has_empty = true;
                    break;
                }
            }
            if (!has_empty) return node;
        } else if (eq(arg, "unique")) {
            py::object unique = helpers.attr("astroid_node_to_value")(keyword.attr("value"));
            if (unique.ptr() == Py_True) return node;
        }
    }

    if (!blank_kw.is_none()) {
        set_value(blank_kw, py::bool_(true));
    } else {
        py::object blank = astroid.attr("Keyword")(py::arg("arg") = "blank", py::arg("lineno") = node.attr("lineno"),
                                                   py::arg("parent") = node);
        add_keyword(node, blank, py::bool_(true));
    }

    py::str empty("");
    if (!null_kw.is_none() && !default_kw.is_none()) {
        set_value(default_kw, empty);
        keywords.attr("remove")(null_kw);
    } else if (!null_kw.is_none()) {
        null_kw.attr("arg") = py::str("default");
        set_value(null_kw, empty);
    } else if (!default_kw.is_none()) {
        set_value(default_kw, empty);
    } else {
        add_keyword(node, "default", empty);
    }
    return node;
}

// C2002: every keyword whose value equals the field class's declared default
// goes.
py::object transform_redundant_kwargs(py::object node) {
    py::object defaults = helpers.attr("get_node_default_arguments")(node);
    py::object keywords = node.attr("keywords");
    std::vector<Py_ssize_t> redundant;
    Py_ssize_t position = 0;
    for (py::handle keyword : keywords) {
        py::object value = helpers.attr("astroid_node_to_value")(keyword.attr("value"));
        py::object arg = keyword.attr("arg");
        if (defaults.contains(arg) && eq(value, py::object(defaults[arg]))) redundant.push_back(position);
        ++position;
    }
    for (auto it = redundant.rbegin(); it != redundant.rend(); ++it)
        if (PySequence_DelItem(keywords.ptr(), *it) < 0) throw py::error_already_set();
    return node;
}

// C2003: `blank` becomes True (string fields are left to C2000).
py::object transform_add_blank_true(py::object node) {
    py::object name = helpers.attr("get_function_name")(node);
    if (helpers.attr("DJANGO_STRING_FIELDS").contains(name)) return node;
    py::object keywords = ensure_keywords(node);
    for (py::handle keyword : keywords) {
        if (eq(keyword.attr("arg"), "blank")) {
            set_value(keyword, py::bool_(true));
            return node;
        }
    }
    add_keyword(node, "blank", py::bool_(true));
    return node;
}

// C2006: a CharField too long for its purpose becomes a TextField.
py::object transform_huge_char_field(py::object node) {
    if (!rename_callee(node, "TextField")) return node;
    py::object keywords = node.attr("keywords");
    if (!pyutil::truthy(keywords)) return node;
    Py_ssize_t position = 0;
    for (py::handle keyword : keywords) {
        if (eq(keyword.attr("arg"), "max_length")) {
            if (PySequence_DelItem(keywords.ptr(), position) < 0) throw py::error_already_set();
            break;
        }
        ++position;
    }
    return node;
}

// C2008: a NullBooleanField becomes a BooleanField with `null=True`.
py::object transform_nullboolean(py::object node) {
    if (!rename_callee(node, "BooleanField")) return node;
    py::object keywords = ensure_keywords(node);
    for (py::handle keyword : keywords) {
        if (eq(keyword.attr("arg"), "null")) {
            set_value(keyword, py::bool_(true));
            return node;
        }
    }
    add_keyword(node, "null", py::bool_(true));
    return node;
}

void bind_fixes(py::module_ &m) {
    m.def("transform_null_to_default_str", &transform_null_to_default_str, py::arg("node"),
          "Fix of C2000: blank=True and default='' in place of null.");
    m.def("transform_redundant_kwargs", &transform_redundant_kwargs, py::arg("node"),
          "Fix of C2002: removes the keywords that repeat the field class's defaults.");
    m.def("transform_add_blank_true", &transform_add_blank_true, py::arg("node"),
          "Fix of C2003: sets blank=True.");
    m.def("transform_huge_char_field", &transform_huge_char_field, py::arg("node"),
          "Fix of C2006: the CharField becomes a TextField without max_length.");
    m.def("transform_nullboolean", &transform_nullboolean, py::arg("node"),
          "Fix of C2008: the NullBooleanField becomes a BooleanField with null=True.");
}

}  // namespace larkspur
