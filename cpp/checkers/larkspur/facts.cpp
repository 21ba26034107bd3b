// The facts of one field call, and those of its field class and model class
// that the checker keeps for the length of one module.
#include "larkspur.hpp"

namespace larkspur {

namespace {

const pyutil::Import Instance{"astroid.bases", "Instance"};
const pyutil::Import ClassDef{"astroid.nodes", "ClassDef"};
const pyutil::Import Call{"astroid.nodes", "Call"};

bool is_exactly(py::handle value, const pyutil::Import &cls) {
    return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject *>(cls.get().ptr());
}

// The per-module entry of `key` in `table`, made by `make` on first use.
template <typename Make>
py::object cached(py::dict &table, py::handle key, Make make) {
    PyObject *found = PyDict_GetItemWithError(table.ptr(), key.ptr());
    if (found) return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object value = make();
    table[key] = value;
    return value;
}

}  // namespace

FieldCall::FieldCall(py::handle node, ModuleFacts *facts)
    : node_(py::reinterpret_borrow<py::object>(node)), facts_(facts) {}

// Inferring a call costs more than inferring its callee: astroid checks the
// class's metaclass and ancestry and builds its method resolution order on
// every instantiation.  Where the callee alone tells the answer, the
// checker reads it from there.
py::object ModuleFacts::instantiated_class(py::handle call) {
    // A keyword's parent may be a class statement (`class T(TypedDict, total=False)`).
    if (!is_exactly(call, Call)) return py::object();
    if (!py::getattr(call, "_explicit_inference", py::none()).is_none()) return py::object();
    py::object callee = safe_infer(call.attr("func"));
    if (!is_exactly(callee, ClassDef)) return py::object();
    py::object plain = cached(plain_classes, callee, [&] {
        try {
            return py::bool_(callee.attr("metaclass")().is_none() &&
                             !pyutil::truthy(callee.attr("is_subtype_of")("builtins.type")));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
            return py::bool_(false);
        }
    });
    return plain.ptr() == Py_True ? callee : py::object();
}

py::object FieldCall::value() {
    if (!value_) {
        py::object value;
        if (facts_) value = facts_->instantiated_class(node_);
        if (!value) {
            value = safe_infer(node_);
            if (!pyutil::truthy(value)) value = py::none();
        }
        value_ = value;
    }
    return *value_;
}

py::object FieldCall::class_name() {
    py::object inferred = value();
    return inferred.is_none() ? inferred : inferred.attr("name");
}

// The class whose instance the call makes, when the checker keeps facts:
// what holds for that class holds for every call of it in the module.
// None otherwise.
py::object FieldCall::class_key() {
    if (!key_) {
        key_ = py::none();
        if (facts_) {
            py::object inferred = value();
            if (is_exactly(inferred, ClassDef))
                key_ = inferred;
            else if (is_exactly(inferred, Instance))
                key_ = inferred.attr("_proxied");
        }
    }
    return *key_;
}

bool FieldCall::is_field() {
    if (!is_field_) {
        py::object key = class_key();
        if (key.is_none()) {
            is_field_ = pyutil::truthy(helper("is_model_field")(node_));
        } else {
            py::object entry = cached(facts_->field_classes, key, [&] {
                py::list fresh;
                fresh.append(py::bool_(pyutil::truthy(helper("is_model_field")(node_))));
                fresh.append(py::none());
                return fresh;
            });
            is_field_ = pyutil::truthy(entry[py::int_(0)]);
        }
    }
    return *is_field_;
}

py::object FieldCall::default_kwargs() {
    if (!defaults_) {
        py::object key = class_key();
        if (key.is_none() || !is_field()) {
            defaults_ = helper("get_node_default_arguments")(node_);
        } else {
            py::object entry = facts_->field_classes[key];
            py::object defaults = entry[py::int_(1)];
            if (defaults.is_none()) {
                defaults = helper("get_node_default_arguments")(node_);
                entry[py::int_(1)] = defaults;
            }
            defaults_ = defaults;  // only read: the options are a mapping of their own
        }
    }
    return *defaults_;
}

py::object FieldCall::explicit_kwargs() {
    if (!explicit_) explicit_ = helper("get_node_explicit_arguments")(node_);
    return *explicit_;
}

py::dict FieldCall::options() {
    if (!options_) {
        py::dict options;
        options.attr("update")(default_kwargs());
        options.attr("update")(explicit_kwargs());
        options_ = options;
    }
    return *options_;
}

py::object FieldCall::frame() {
    if (!frame_) frame_ = node_.attr("frame")();
    return *frame_;
}

namespace {

// The cached answer `slot` (0: is a model, 1: is abstract) about `frame`.
bool frame_answer(ModuleFacts *facts, py::handle frame, int slot, const char *question) {
    auto ask = [&] { return pyutil::truthy(helper(question)(frame)); };
    if (!facts) return ask();
    py::object entry = cached(facts->frames, frame, [] {
        py::list fresh;
        fresh.append(py::none());
        fresh.append(py::none());
        return fresh;
    });
    py::object answer = entry[py::int_(slot)];
    if (answer.is_none()) {
        answer = py::bool_(ask());
        entry[py::int_(slot)] = answer;
    }
    return answer.ptr() == Py_True;
}

}  // namespace

bool FieldCall::frame_is_model() { return frame_answer(facts_, frame(), 0, "is_model"); }
bool FieldCall::frame_is_abstract() { return frame_answer(facts_, frame(), 1, "is_node_abstract_model"); }

}  // namespace larkspur
