// The model-field fixes.
//
// Each fix takes the field call that its question matched, edits the callee's
// name and the keyword list in place and returns the same call.  Every node a
// fix makes is linked to its parent, because later questions infer through the
// edited tree.
#include "larkspur.hpp"

namespace larkspur {

namespace {

using checkers::ensure_keywords;
using checkers::new_const;
using checkers::rename_callee;
using checkers::set_keyword;

// Where the field classes a fix renames to are imported from.
constexpr const char *kModelsModule = "django.db.models";

void set_value(py::handle keyword, py::handle value) { keyword.attr("value") = new_const(value, keyword); }

// Whether the choices hold one whose value is the empty text, so that '' is
// a valid default; false also for choices that are no list of pairs.
bool has_empty_choice(py::handle choices) {
    if (!py::isinstance(choices, *Iterable)) return false;
    for (py::handle element : choices) {
        py::object value;
        try {
            value = pyutil::unpack_pair(element).first;
        } catch (py::error_already_set &e) {
            if (!pyutil::matches_any(e, {PyExc_TypeError, PyExc_ValueError})) throw;
            return false;
        }
        if (eq(value, "")) return true;
    }
    return false;
}

// Whether a keyword's value may be None: written as `None`, or any value
// its expression infers to is None (a name bound to None, say).
bool may_be_none(py::handle value) {
    py::object Const = checkers::astroid.attr("Const");
    if (py::isinstance(value, Const)) return value.attr("value").is_none();
    try {
        for (py::handle inferred : value.attr("infer")())
            if (py::isinstance(inferred, Const) && inferred.attr("value").is_none()) return true;
    } catch (py::error_already_set &e) {
        if (!e.matches(checkers::astroid.attr("InferenceError"))) throw;
    }
    return false;
}

}  // namespace

// C2000: `null` goes and the default becomes '' where the call has none (or
// one that may be None); `blank=True` is added where the call has no
// `blank`: one the user wrote stays, so that a required field stays
// required in forms.
py::object transform_null_to_default_str(py::object node) {
    py::object keywords = ensure_keywords(node);
    py::object null_kw = py::none(), default_kw = py::none(), blank_kw = py::none();

    // A pass that only collects, and may give up before anything is edited.
    for (py::handle keyword : keywords) {
        py::object arg = keyword.attr("arg");
        if (eq(arg, "null")) {
            null_kw = py::reinterpret_borrow<py::object>(keyword);
        } else if (eq(arg, "default")) {
            default_kw = py::reinterpret_borrow<py::object>(keyword);
        } else if (eq(arg, "blank")) {
            blank_kw = py::reinterpret_borrow<py::object>(keyword);
        } else if (eq(arg, "choices")) {
            // An empty-text choice must exist for '' to be a valid default.
            if (!has_empty_choice(helpers.attr("astroid_node_to_value")(keyword.attr("value")))) return node;
        } else if (eq(arg, "unique")) {
            py::object unique = helpers.attr("astroid_node_to_value")(keyword.attr("value"));
            if (unique.ptr() == Py_True) return node;
        }
    }

    if (blank_kw.is_none()) checkers::add_keyword(node, "blank", py::bool_(true));

    // A default the user wrote stays, unless it may be None, which a column
    // without NULL cannot hold.
    py::str empty("");
    if (!default_kw.is_none()) {
        if (may_be_none(default_kw.attr("value"))) set_value(default_kw, empty);
        if (!null_kw.is_none()) keywords.attr("remove")(null_kw);
    } else if (!null_kw.is_none()) {
        null_kw.attr("arg") = py::str("default");
        set_value(null_kw, empty);
    } else {
        checkers::add_keyword(node, "default", empty);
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
    set_keyword(node, "blank", py::bool_(true));
    return node;
}

// C2006: a CharField too long for its purpose becomes a TextField.
py::object transform_huge_char_field(py::object node) {
    if (!rename_callee(node, "TextField", kModelsModule)) return node;
    checkers::remove_keyword(node, "max_length");
    return node;
}

// C2008: a NullBooleanField becomes a BooleanField with `null=True`.
py::object transform_nullboolean(py::object node) {
    if (!rename_callee(node, "BooleanField", kModelsModule)) return node;
    set_keyword(node, "null", py::bool_(true));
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
