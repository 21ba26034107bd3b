// Django class predicates: is this class (or instance) a model, a field, a
// query set, a manager, a model admin; is this module a migration; does this
// class declare itself abstract.
//
// They run on nearly every node of every linted module, so the MRO test calls
// `mro()` once, compares `qname()` texts without building Python strings for
// the sought names, and stops at the first match.
#include "helpers.hpp"

namespace helpers {

namespace {

const pyutil::Import ClassDef{"astroid", "ClassDef"};

constexpr const char *kModel = "django.db.models.base.Model";
constexpr const char *kRelatedField = "django.db.models.fields.related.RelatedField";
constexpr const char *kQuerySet = "django.db.models.query.QuerySet";
constexpr const char *kModelAdmin = "django.contrib.admin.options.BaseModelAdmin";
constexpr const char *kManager = "django.db.models.manager.Manager";
constexpr const char *kField = "django.db.models.fields.Field";
constexpr const char *kMigration = "django.db.migrations.migration.Migration";

PyObject *interned(const char *text) {
    PyObject *s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return s;  // kept for the life of the process
}

// 1 when `value` equals the text `expected`, 0 when not, -1 with the error set.
int text_equals(PyObject *value, const char *expected) {
    if (PyUnicode_CheckExact(value)) return PyUnicode_CompareWithASCIIString(value, expected) == 0;
    PyObject *wanted = PyUnicode_FromString(expected);
    if (!wanted) return -1;
    int r = PyObject_RichCompareBool(value, wanted, Py_EQ);
    Py_DECREF(wanted);
    return r;
}

constexpr int kFailedWithError = -1;
constexpr int kFailedQuietly = -2;

// Whether a class named `qname` is in `value.mro()`: 1 or 0; or
// kFailedWithError with the Python error set by the MRO computation, the
// iteration or a `qname()` call; or kFailedQuietly when the value has no MRO.
//
// Written against the C API without C++ exceptions, so that the common
// negative answers (no MRO, an MRO astroid cannot compute) stay cheap.
int mro_contains(PyObject *value, const char *qname) {
    static PyObject *const mro_name = interned("mro");
    static PyObject *const qname_name = interned("qname");

    // None (a failed inference, the most common argument) has no `mro`: the
    // test fails as it would with the AttributeError, without raising it.
    if (value == Py_None) return kFailedQuietly;
    PyObject *mro = PyObject_CallMethodNoArgs(value, mro_name);
    if (!mro) return kFailedWithError;
    PyObject *it = PyObject_GetIter(mro);
    Py_DECREF(mro);
    if (!it) return kFailedWithError;
    int found = 0;
    while (PyObject *entry = PyIter_Next(it)) {
        PyObject *name = PyObject_CallMethodNoArgs(entry, qname_name);
        Py_DECREF(entry);
        found = name ? text_equals(name, qname) : kFailedWithError;
        Py_XDECREF(name);
        if (found != 0) break;
    }
    Py_DECREF(it);
    if (found == 0 && PyErr_Occurred()) return kFailedWithError;
    return found;
}

// For a failed MRO test: clears a pending error of the Exception family;
// raises anything else (KeyboardInterrupt, SystemExit).
void swallow_failure(int found) {
    if (found == kFailedQuietly) return;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
}

// The MRO test of the predicates: any error of the Exception family is a No.
bool mro_test(py::handle value, const char *qname) {
    int found = mro_contains(value.ptr(), qname);
    if (found < 0) swallow_failure(found);
    return found == 1;
}

py::object inferred_field_test(py::handle node) {
    PyObject *inferred = PyObject_CallOneArg(safe_infer.get().ptr(), node.ptr());
    int found = inferred ? mro_contains(inferred, kField) : kFailedWithError;
    Py_XDECREF(inferred);
    if (found < 0) swallow_failure(found);
    return py::bool_(found == 1);
}

// Walks the module's classes; the first class whose MRO test completes
// decides.  A module's Migration class is, as a rule, its only class, so the
// walk rarely goes further than one class, and modules without any class
// (most of the modules that the callers ask about) end at once.
py::object migration_file_test(py::handle node) {
    py::object root = node.attr("root")();
    py::object classes = root.attr("nodes_of_class")(*ClassDef);
    for (py::handle class_node : classes) {
        py::object inferred = safe_infer(class_node);
        int found = mro_contains(inferred.ptr(), kMigration);
        if (found >= 0) return py::bool_(found == 1);
        swallow_failure(found);
    }
    return py::bool_(false);
}

// `scope[name]`, or nullopt when the name is not bound there (KeyError).
std::optional<py::object> item_or_none(py::handle scope, const char *name) {
    try {
        return scope[name];
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return std::nullopt;
    }
}

bool bound_value_is_true(py::handle binding) {
    try {
        py::object inferred = safe_infer(binding);
        if (!pyutil::truthy(inferred)) return false;
        return inferred.attr("bool_value")().is(py::bool_(true));
    } catch (py::error_already_set &e) {
        if (!pyutil::is_exception_family(e)) throw;
        return false;
    }
}

// The node that binds `abstract` in the class's own `class Meta:` when its
// value is true, else False.
py::object abstract_model_test(py::handle node) {
    std::optional<py::object> meta = item_or_none(node, "Meta");
    if (!meta) return py::bool_(false);
    // `Meta = Base.Meta`, an imported Meta: nothing of its own to look into.
    if (!py::isinstance(*meta, *ClassDef)) return py::bool_(false);
    std::optional<py::object> abstract = item_or_none(*meta, "abstract");
    if (!abstract) return py::bool_(false);
    if (!bound_value_is_true(*abstract)) return py::bool_(false);
    return *abstract;
}

}  // namespace

void bind_predicates(py::module_ &m) {
    m.def(
        "is_model",
        [](py::object node, const py::kwargs &) { return py::bool_(mro_test(node, kModel)); },
        py::arg("node"), "Whether a class, or an instance of one, is a Django model.");
    m.def(
        "is_related_field",
        [](py::object node, const py::kwargs &) { return py::bool_(mro_test(node, kRelatedField)); },
        py::arg("node"), "Whether a class, or an instance of one, is a Django relation field.");
    m.def(
        "is_queryset", [](py::object node) { return py::bool_(mro_test(node, kQuerySet)); },
        py::arg("node"), "Whether a class, or an instance of one, is a Django query set.");
    m.def(
        "is_model_admin", [](py::object node) { return py::bool_(mro_test(node, kModelAdmin)); },
        py::arg("node"), "Whether a class, or an instance of one, is a Django model admin.");
    m.def(
        "is_model_manager", [](py::object node) { return py::bool_(mro_test(node, kManager)); },
        py::arg("node"), "Whether a class, or an instance of one, is a Django model manager.");
    m.def("is_model_field", &inferred_field_test, py::arg("node"),
          "Whether an expression infers to a Django model field class or an instance of one.");
    m.def("is_migration_file", &migration_file_test, py::arg("node"),
          "Whether the module that holds `node` is a Django migration module.");
    m.def("is_node_abstract_model", &abstract_model_test, py::arg("node"),
          "The node binding a true `abstract` in the class's own nested `Meta`, else False.");
}

}  // namespace helpers
