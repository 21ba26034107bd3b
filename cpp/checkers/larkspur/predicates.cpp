// Field options and the model-field questions.
//
// Every question reads a field call (or one keyword of it) afresh and answers
// a Python value whose truth is all that callers test: besides True and False
// some answer None where the test does not apply, or the option's own value.
// Field classes are compared by the inferred class's bare name.
#include "larkspur.hpp"

namespace larkspur {

namespace {

bool is_model_field(py::handle node) { return pyutil::truthy(helper("is_model_field")(node)); }

// pylint's safe_infer of the call; None when nothing (or only the
// uninferable marker) comes back.
py::object infer_field(py::handle node) {
    py::object inferred = safe_infer(node);
    if (!pyutil::truthy(inferred)) return py::none();
    return inferred;
}

py::object get(py::handle mapping, const char *key, py::handle fallback) {
    return mapping.attr("get")(key, fallback);
}

bool in_set(py::handle name, const char *set_name) { return helper(set_name).contains(name); }

}  // namespace

FieldOptions field_options(py::handle node) {
    py::object explicit_kwargs = helper("get_node_explicit_arguments")(node);
    py::object default_kwargs = helper("get_node_default_arguments")(node);
    py::dict options;
    options.attr("update")(default_kwargs);
    options.attr("update")(explicit_kwargs);
    return {explicit_kwargs, options};
}

// C2006: a CharField whose effective max_length exceeds MAX_CHARFIELD_LENGTH.
py::object is_huge_char_field(py::handle node) {
    if (!is_model_field(node)) return py::bool_(false);
    py::object inferred = infer_field(node);
    if (inferred.is_none() || !eq(inferred.attr("name"), "CharField")) return py::none();
    FieldOptions opts = field_options(node);
    py::object max_length = opts.options[py::str("max_length")];
    if (!pyutil::truthy(max_length)) max_length = py::int_(0);
    // A length that int() refuses (a text that is no number, a node the
    // toolbox could not turn into a value) says nothing about size: not huge.
    PyObject *as_int = PyNumber_Long(max_length.ptr());
    if (!as_int) {
        py::error_already_set e;
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError) || e.matches(PyExc_OverflowError))
            return py::bool_(false);
        throw e;
    }
    py::object length = py::reinterpret_steal<py::object>(as_int);
    return py::bool_(gt(length, self_module.attr("MAX_CHARFIELD_LENGTH")));
}

// C2000: a string field that is nullable (the effective null option itself).
py::object is_null_stringfield(py::handle node) {
    if (!is_model_field(node)) return py::bool_(false);
    py::object frame = node.attr("frame")();
    // The object-id field of a generic foreign key is exempt.
    if (pyutil::truthy(helper("is_model")(frame)) && py::hasattr(frame, "generic_foreign_key_field_names")) {
        py::object names = frame.attr("generic_foreign_key_field_names");
        if (names.contains(helper("get_member_name")(node))) return py::bool_(false);
    }
    py::object inferred = infer_field(node);
    if (inferred.is_none()) return py::none();
    FieldOptions opts = field_options(node);
    if (!in_set(inferred.attr("name"), "DJANGO_STRING_FIELDS")) return py::none();
    return opts.options[py::str("null")];
}

// C2005: a ForeignKey without a related_name outside an abstract model.
py::object is_fk_mising_related_name(py::handle node) {
    py::object inferred = infer_field(node);
    if (inferred.is_none()) return py::none();
    if (!eq(inferred.attr("name"), "ForeignKey")) return py::none();
    py::object frame = node.attr("frame")();
    py::object explicit_kwargs = helper("get_node_explicit_arguments")(node);
    if (pyutil::truthy(get(explicit_kwargs, "related_name", py::none()))) return py::bool_(false);
    if (pyutil::truthy(helper("is_node_abstract_model")(frame))) return py::bool_(false);
    return py::bool_(true);
}

// C2008: a NullBooleanField.
py::object is_nullboolean(py::handle node) {
    if (!is_model_field(node)) return py::bool_(false);
    py::object inferred = infer_field(node);
    if (inferred.is_none()) return py::none();
    return py::bool_(eq(inferred.attr("name"), "NullBooleanField"));
}

// C2011: a primary key written with unique=False.
py::object is_non_unique_fk(py::handle node) {
    FieldOptions opts = field_options(node);
    py::object primary_key = get(opts.options, "primary_key", py::none());
    if (!pyutil::truthy(primary_key)) return primary_key;
    py::object unique = get(opts.explicit_kwargs, "unique", py::bool_(true));
    return py::bool_(unique.is(py::bool_(false)));
}

// C2003: a nullable non-string, non-boolean field without blank or default.
py::object is_missing_blank_true(py::handle node) {
    if (!is_model_field(node)) return py::bool_(false);
    py::object inferred = infer_field(node);
    if (inferred.is_none()) return py::none();
    py::object name = inferred.attr("name");
    if (in_set(name, "DJANGO_STRING_FIELDS") || in_set(name, "DJANGO_BOOLEAN_FIELDS")) return py::none();
    py::object explicit_kwargs = helper("get_node_explicit_arguments")(node);
    py::object null = get(explicit_kwargs, "null", py::none());
    if (!pyutil::truthy(null)) return null;
    if (pyutil::truthy(get(explicit_kwargs, "blank", py::none()))) return py::bool_(false);
    return py::bool_(get(explicit_kwargs, "default", py::none()).is_none());
}

// C2002: a keyword whose value equals the field class's declared default
// (the result of the equality test itself).
py::object is_redundant_kwargs(py::handle node) {
    py::object call = node.attr("parent");
    if (!is_model_field(call)) return py::none();
    py::object default_kwargs = helper("get_node_default_arguments")(call);
    py::object arg = node.attr("arg");
    if (!default_kwargs.contains(arg)) return py::none();
    py::object value = helper("astroid_node_to_value")(node.attr("value"));
    py::object result = py::reinterpret_steal<py::object>(
        PyObject_RichCompare(value.ptr(), py::object(default_kwargs[arg]).ptr(), Py_EQ));
    if (!result) throw py::error_already_set();
    return result;
}

// Condition of the C2002 fix: any keyword of the call is redundant.
py::object has_redundant_kwargs(py::handle node) {
    py::object keywords = node.attr("keywords");
    if (!pyutil::truthy(keywords)) return py::bool_(false);
    for (py::handle keyword : keywords)
        if (pyutil::truthy(is_redundant_kwargs(keyword))) return py::bool_(true);
    return py::bool_(false);
}

// C2004: one of the unique_for_* options, whatever its value.
py::object is_fragile_unique_for(py::handle keyword_node) {
    py::object arg = keyword_node.attr("arg");
    for (const char *name : {"unique_for_date", "unique_for_month", "unique_for_year"})
        if (eq(arg, name)) return py::bool_(true);
    return py::none();
}

void bind_predicates(py::module_ &m) {
    m.def("is_huge_char_field", &is_huge_char_field, py::arg("node"),
          "Whether a CharField call's max_length exceeds MAX_CHARFIELD_LENGTH.");
    m.def("is_null_stringfield", &is_null_stringfield, py::arg("node"),
          "The effective null option of a string field call (None for other fields).");
    m.def("is_fk_mising_related_name", &is_fk_mising_related_name, py::arg("node"),
          "Whether a ForeignKey call of a concrete model lacks a related_name.");
    m.def("is_nullboolean", &is_nullboolean, py::arg("node"),
          "Whether a field call makes a NullBooleanField.");
    m.def("is_non_unique_fk", &is_non_unique_fk, py::arg("node"),
          "Whether a primary-key field call is written with unique=False.");
    m.def("is_missing_blank_true", &is_missing_blank_true, py::arg("node"),
          "Whether a nullable non-string field call lacks blank=True and a default.");
    m.def("is_redundant_kwargs", &is_redundant_kwargs, py::arg("node"),
          "Whether a field call's keyword repeats the field class's declared default.");
    m.def("has_redundant_kwargs", &has_redundant_kwargs, py::arg("node"),
          "Whether any keyword of a call repeats its field class's declared default.");
    m.def("is_fragile_unique_for", &is_fragile_unique_for, py::arg("keyword_node"),
          "Whether a keyword is one of the unique_for_date/month/year options.");
}

}  // namespace larkspur
