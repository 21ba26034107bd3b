// Django class predicates: is this class (or instance) a model, a field, a
// query set, a manager, a model admin; is this module a migration; does this
// class declare itself abstract.
//
// They run on nearly every node of every linted module, so the MRO test calls
// `mro()` once, compares `qname()` texts without building Python strings for
// the sought names, and stops at the first match.
#include "helpers.hpp"
#include "inference.hpp"

#include <unordered_map>
#include <vector>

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

// The fix driver asks this of every call of a module before the query-set
// questions about the same statements: asked from the outside in, it would
// cut a long query-set chain short, and astroid would keep that answer for
// them (inference.hpp), so the links are asked first.
py::object inferred_field_test(py::handle node) {
    ask_links_below(node);
    PyObject *inferred = PyObject_CallOneArg(safe_infer.get().ptr(), node.ptr());
    int found = inferred ? mro_contains(inferred, kField) : kFailedWithError;
    Py_XDECREF(inferred);
    if (found < 0) swallow_failure(found);
    return py::bool_(found == 1);
}

// The classes of a module, in the order of `nodes_of_class(ClassDef)`:
// depth first, in source order, a class before the classes nested in it.
//
// A class definition is a statement, so it stands only in the statement
// lists of the module and of compound statements, never inside an
// expression.  The walk therefore descends only through the fields that hold
// statements, in the order `get_children` yields them, and never looks into a
// simple statement or an expression.  Each node's kind comes from its exact
// type; a node of a type astroid does not define (a subclass made elsewhere)
// is walked by its own `nodes_of_class`, as before.

// How `get_children` yields a field.
enum class FieldMode : unsigned char {
    Iterate,        // `yield from self.field`
    IterateOrNone,  // `yield from self.field or ()`
    Generic,        // NodeNG.get_children: None is skipped, a list or tuple
                    // yields its members, any other value is itself a child
};

struct StatementField {
    PyObject *name;  // interned
    FieldMode mode;
};

struct NodeKind {
    bool is_class = false;
    std::vector<StatementField> fields;  // none: nothing below can be a class
};

using KindTable = std::unordered_map<PyTypeObject *, NodeKind>;

// Every node class of astroid.nodes by its type object: the compound
// statements with the fields that hold statements, everything else (simple
// statements, expressions, patterns...) without any.  Built once; the
// classes live as long as astroid.
const KindTable &node_kinds() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<KindTable> storage;
    return storage
        .call_once_and_store_result([] {
            py::module_ nodes = py::module_::import("astroid.nodes");
            KindTable table;
            auto key = [&](py::handle cls) {
                return reinterpret_cast<PyTypeObject *>(py::reinterpret_borrow<py::object>(cls).release().ptr());
            };
            for (py::handle cls : nodes.attr("ALL_NODE_CLASSES"))
                if (PyType_Check(cls.ptr())) table[key(cls)] = NodeKind{};

            using M = FieldMode;
            auto compound = [&](const char *name, bool is_class,
                                std::initializer_list<std::pair<const char *, FieldMode>> fields) {
                NodeKind kind{is_class, {}};
                for (auto [field, mode] : fields) kind.fields.push_back({interned(field), mode});
                table[key(nodes.attr(name))] = std::move(kind);
            };
            // Field names and order as each class's get_children yields them
            // (astroid 2.15); expression fields (tests, targets, decorators,
            // bases, `with` items, handler types) are left out.
            compound("Module", false, {{"body", M::Iterate}});
            compound("ClassDef", true, {{"body", M::Iterate}});
            compound("FunctionDef", false, {{"body", M::Iterate}});
            compound("AsyncFunctionDef", false, {{"body", M::Iterate}});
            compound("If", false, {{"body", M::Iterate}, {"orelse", M::Iterate}});
            compound("For", false, {{"body", M::Iterate}, {"orelse", M::Iterate}});
            compound("AsyncFor", false, {{"body", M::Iterate}, {"orelse", M::Iterate}});
            compound("While", false, {{"body", M::Iterate}, {"orelse", M::Iterate}});
            compound("With", false, {{"body", M::Iterate}});
            compound("AsyncWith", false, {{"body", M::Iterate}});
            compound("TryExcept", false,
                     {{"body", M::Iterate}, {"handlers", M::IterateOrNone}, {"orelse", M::IterateOrNone}});
            compound("ExceptHandler", false, {{"body", M::Iterate}});
            compound("TryFinally", false, {{"body", M::Iterate}, {"finalbody", M::Iterate}});
            compound("TryStar", false,
                     {{"body", M::Iterate},
                      {"handlers", M::Iterate},
                      {"orelse", M::Iterate},
                      {"finalbody", M::Iterate}});
            compound("Match", false, {{"cases", M::Generic}});
            compound("MatchCase", false, {{"body", M::Generic}});
            return table;
        })
        .get_stored();
}

// Pull iterator over the classes below (and including) `root`.  Lazy like the
// generator it replaces: a field is read, and a list looked into, only when
// the walk reaches it, so stopping at the first class that decides reads
// nothing further; a list is read by index like Python's list iterator, so a
// list that grows while the walk is in it is followed to its new end.
class ClassWalk {
public:
    explicit ClassWalk(py::handle root)
        : kinds_(node_kinds()), root_(py::reinterpret_borrow<py::object>(root)) {}

    // The next class, or a null object when the walk is over.
    py::object next() {
        for (;;) {
            if (subtree_) {
                if (PyObject *found = PyIter_Next(subtree_.ptr())) return py::reinterpret_steal<py::object>(found);
                if (PyErr_Occurred()) throw py::error_already_set();
                subtree_ = py::object();
            }
            if (root_) {
                py::object root = std::move(root_);
                if (py::object found = enter(root)) return found;
                continue;
            }
            if (stack_.empty()) return py::object();

            // `frame` is not used after `enter`, which may grow the stack.
            Frame &frame = stack_.back();
            if (frame.members) {
                PyObject *child = next_member(frame);
                if (child) {
                    if (py::object found = enter(child)) return found;
                } else {
                    frame.members = py::object();
                    ++frame.field;
                }
                continue;
            }
            if (frame.field == frame.kind->fields.size()) {
                stack_.pop_back();
                continue;
            }
            const StatementField &field = frame.kind->fields[frame.field];
            py::object value = py::reinterpret_steal<py::object>(PyObject_GetAttr(frame.node.ptr(), field.name));
            if (!value) throw py::error_already_set();
            bool members = true;
            if (field.mode == FieldMode::IterateOrNone)
                members = pyutil::truthy(value);
            else if (field.mode == FieldMode::Generic)
                members = PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
            if (members) {
                start_members(frame, std::move(value));
                continue;
            }
            ++frame.field;
            if (field.mode == FieldMode::Generic && !value.is_none()) {
                if (py::object found = enter(value)) return found;
            }
        }
    }

private:
    struct Frame {
        py::object node;
        const NodeKind *kind;
        std::size_t field = 0;
        py::object members;  // the list being walked, or an iterator
        Py_ssize_t index = -1;  // position in the list; -1 for an iterator
    };

    static void start_members(Frame &frame, py::object value) {
        if (PyList_CheckExact(value.ptr())) {
            frame.members = std::move(value);
            frame.index = 0;
        } else {
            frame.members = py::iter(value);
            frame.index = -1;
        }
    }

    // The next member of the field being walked (borrowed from the list, or
    // owned by the frame's `last_` when it comes from an iterator); null at
    // its end.
    PyObject *next_member(Frame &frame) {
        PyObject *members = frame.members.ptr();
        if (frame.index >= 0) {
            if (frame.index < PyList_GET_SIZE(members)) return PyList_GET_ITEM(members, frame.index++);
            return nullptr;
        }
        last_ = py::reinterpret_steal<py::object>(PyIter_Next(members));
        if (!last_ && PyErr_Occurred()) throw py::error_already_set();
        return last_.ptr();
    }

    // Takes in a node reached by the walk; returns it when it is a class.
    py::object enter(py::handle node) {
        auto kind = kinds_.find(Py_TYPE(node.ptr()));
        if (kind == kinds_.end()) {
            subtree_ = py::iter(node.attr("nodes_of_class")(*ClassDef));
            return py::object();
        }
        const NodeKind &found = kind->second;
        if (found.fields.empty()) return py::object();
        stack_.push_back(Frame{py::reinterpret_borrow<py::object>(node), &found});
        return found.is_class ? py::reinterpret_borrow<py::object>(node) : py::object();
    }

    const KindTable &kinds_;
    py::object root_;     // until the first step
    py::object subtree_;  // classes of a node of another type, from its nodes_of_class
    py::object last_;     // the member an iterator gave last
    std::vector<Frame> stack_;
};

// Walks the module's classes; the first class whose MRO test completes
// decides.  A module's Migration class is, as a rule, its only class, so the
// walk rarely goes further than one class.  Nothing is kept between calls:
// every call walks the module as it is now.
py::object migration_file_test(py::handle node) {
    py::object root = node.attr("root")();
    ClassWalk classes(root);
    while (py::object class_node = classes.next()) {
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

// Whether the value bound to `binding` is known to be false: its inference
// succeeds and every value it gives is false (`abstract = False`, `= 0`, a
// name bound to False).  A value that cannot be inferred, or that may be true,
// is not known to be false.
bool bound_value_is_false(py::handle binding) {
    try {
        bool seen = false;
        for (auto value : binding.attr("infer")()) {
            if (!value.attr("bool_value")().is(py::bool_(false))) return false;
            seen = true;
        }
        return seen;
    } catch (py::error_already_set &e) {
        if (!pyutil::is_exception_family(e)) throw;
        return false;
    }
}

// The node that binds `abstract` in the class's own `class Meta:`, else
// False; also False when that binding is known to hold a false value.
py::object abstract_model_test(py::handle node) {
    std::optional<py::object> meta = item_or_none(node, "Meta");
    if (!meta) return py::bool_(false);
    // `Meta = Base.Meta`, an imported Meta: nothing of its own to look into.
    if (!py::isinstance(*meta, *ClassDef)) return py::bool_(false);
    std::optional<py::object> abstract = item_or_none(*meta, "abstract");
    if (!abstract) return py::bool_(false);
    if (bound_value_is_false(*abstract)) return py::bool_(false);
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
          "The node binding `abstract` in the class's own nested `Meta` unless its value is false, "
          "else False.");
}

}  // namespace helpers
