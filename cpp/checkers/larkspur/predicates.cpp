// The model-field questions.
//
// Every question answers a Python value whose truth is all that callers
// test: besides True and False some answer None where the test does not
// apply, or the option's own value.  Field classes are compared by the
// inferred class's bare name.  The questions judge calls of a class only:
// a function that makes a field takes keywords of its own.  Each question reads a call's facts
// (facts.cpp); the module-level functions ask it on fresh facts, so that a
// fix's condition computes everything anew.
#include "larkspur.hpp"

namespace larkspur {

namespace {

bool in_set(py::handle name, const char *set_name) { return pyutil::contains(helper(set_name), name); }

}  // namespace

// C2006: a CharField whose effective max_length exceeds MAX_CHARFIELD_LENGTH.
py::object huge_char_field(FieldCall &call) {
    if (!call.is_field_class_call()) return py::bool_(false);
    py::object name = call.class_name();
    if (name.is_none() || !eq(name, "CharField")) return py::none();
    py::object max_length = call.option("max_length");
    if (!pyutil::truthy(max_length)) max_length = py::int_(0);
    // A length that int() refuses (a text that is no number, a node the
    // toolbox could not turn into a value) says nothing about size: not huge.
    PyObject *as_int = PyNumber_Long(max_length.ptr());
    if (!as_int) {
        py::error_already_set e;
        if (pyutil::matches_any(e, {PyExc_ValueError, PyExc_TypeError, PyExc_OverflowError}))
            return py::bool_(false);
        throw e;
    }
    py::object length = py::reinterpret_steal<py::object>(as_int);
    return py::bool_(gt(length, self_module.attr("MAX_CHARFIELD_LENGTH")));
}

// C2000: a string field that is nullable (the effective null option itself).
// A unique string field is left alone, and so is one that its model's Meta
// names in a set of unique fields: there null=True is what keeps blank
// values from colliding on the unique index.
py::object null_stringfield(FieldCall &call) {
    if (!call.is_field_class_call()) return py::bool_(false);
    // The object-id field of a generic foreign key is exempt.
    bool model = call.frame_is_model();
    if (model) {
        py::object names = py::getattr(call.frame(), "generic_foreign_key_field_names", py::none());
        if (!names.is_none() && pyutil::contains(names, call.member_name())) return py::bool_(false);
    }
    py::object name = call.class_name();
    if (name.is_none() || !in_set(name, "DJANGO_STRING_FIELDS")) return py::none();
    if (call.explicit_value("unique").ptr() == Py_True) return py::bool_(false);
    py::object null = call.option("null");
    if (pyutil::truthy(null) && model && call.in_unique_set()) return py::bool_(false);
    return null;
}

// C2005: a ForeignKey without a related_name outside an abstract model.
py::object fk_missing_related_name(FieldCall &call) {
    py::object name = call.class_name();
    if (name.is_none() || !eq(name, "ForeignKey")) return py::none();
    if (!call.callee_is_class()) return py::bool_(false);
    if (pyutil::truthy(call.explicit_value("related_name"))) return py::bool_(false);
    return py::bool_(!call.frame_is_abstract());
}

// C2008: a NullBooleanField.
py::object nullboolean(FieldCall &call) {
    if (!call.is_field_class_call()) return py::bool_(false);
    py::object name = call.class_name();
    if (name.is_none()) return py::none();
    return py::bool_(eq(name, "NullBooleanField"));
}

// C2011: a primary key written with unique=False.
py::object non_unique_fk(FieldCall &call) {
    py::object primary_key = call.option("primary_key");
    if (!pyutil::truthy(primary_key)) return primary_key;
    if (!call.callee_is_class()) return py::bool_(false);
    return py::bool_(call.explicit_value("unique").ptr() == Py_False);
}

// C2003: a nullable non-string, non-boolean field without blank or default.
// A date field that sets itself (auto_now, auto_now_add) is made blank by
// Django itself.
py::object missing_blank_true(FieldCall &call) {
    if (!call.is_field_class_call()) return py::bool_(false);
    py::object name = call.class_name();
    if (name.is_none()) return py::none();
    if (in_set(name, "DJANGO_STRING_FIELDS") || in_set(name, "DJANGO_BOOLEAN_FIELDS")) return py::none();
    py::object null = call.explicit_value("null");
    if (!pyutil::truthy(null)) return null;
    for (const char *option : {"auto_now", "auto_now_add", "blank"})
        if (pyutil::truthy(call.explicit_value(option))) return py::bool_(false);
    return py::bool_(call.explicit_value("default").is_none());
}

// C2002: a keyword whose value equals the field class's declared default
// (the result of the equality test itself).
py::object redundant_kwargs(py::handle keyword, FieldCall &call) {
    if (!call.is_field_class_call()) return py::none();
    py::object defaults = call.default_kwargs();
    py::object arg = keyword.attr("arg");
    if (!pyutil::contains(defaults, arg)) return py::none();
    py::object value = helper("astroid_node_to_value")(keyword.attr("value"));
    return pyutil::steal_or_throw(PyObject_RichCompare(value.ptr(), py::object(defaults[arg]).ptr(), Py_EQ));
}

// C2004: one of the unique_for_* options, whatever its value.
py::object is_fragile_unique_for(py::handle keyword_node) {
    py::object arg = keyword_node.attr("arg");
    for (const char *name : {"unique_for_date", "unique_for_month", "unique_for_year"})
        if (eq(arg, name)) return py::bool_(true);
    return py::none();
}

namespace {

// A module-level question: the call's facts made afresh.
template <py::object (*Question)(FieldCall &)>
py::object ask(py::handle node) {
    FieldCall call(node);
    return Question(call);
}

py::object is_redundant_kwargs(py::handle node) {
    FieldCall call(node.attr("parent"));
    return redundant_kwargs(node, call);
}

// Condition of the C2002 fix: any keyword of the call is redundant.
py::object has_redundant_kwargs(py::handle node) {
    py::object keywords = node.attr("keywords");
    if (!pyutil::truthy(keywords)) return py::bool_(false);
    for (py::handle keyword : keywords)
        if (pyutil::truthy(is_redundant_kwargs(keyword))) return py::bool_(true);
    return py::bool_(false);
}

}  // namespace

void bind_predicates(py::module_ &m) {
    m.def("is_huge_char_field", &ask<huge_char_field>, py::arg("node"),
          "Whether a CharField call's max_length exceeds MAX_CHARFIELD_LENGTH.");
    m.def("is_null_stringfield", &ask<null_stringfield>, py::arg("node"),
          "The effective null option of a string field call (None for other fields).");
    m.def("is_fk_mising_related_name", &ask<fk_missing_related_name>, py::arg("node"),
          "Whether a ForeignKey call of a concrete model lacks a related_name.");
    m.def("is_nullboolean", &ask<nullboolean>, py::arg("node"), "Whether a field call makes a NullBooleanField.");
    m.def("is_non_unique_fk", &ask<non_unique_fk>, py::arg("node"),
          "Whether a primary-key field call is written with unique=False.");
    m.def("is_missing_blank_true", &ask<missing_blank_true>, py::arg("node"),
          "Whether a nullable non-string field call lacks blank=True and a default.");
    m.def("is_redundant_kwargs", &is_redundant_kwargs, py::arg("node"),
          "Whether a field call's keyword repeats the field class's declared default.");
    m.def("has_redundant_kwargs", &has_redundant_kwargs, py::arg("node"),
          "Whether any keyword of a call repeats its field class's declared default.");
    m.def("is_fragile_unique_for", &is_fragile_unique_for, py::arg("keyword_node"),
          "Whether a keyword is one of the unique_for_date/month/year options.");
}

}  // namespace larkspur
