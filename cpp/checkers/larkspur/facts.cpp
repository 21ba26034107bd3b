// The facts of one field call, and those of its field class and model class
// that the checker keeps for the length of one module.
#include "larkspur.hpp"

#include "checkers/common/nodes.hpp"
#include "helpers/inference.hpp"

namespace larkspur {

namespace {

using helpers::has_inference_tip;
using namespace checkers::nodes;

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

// Whether the class statement `cls` stands in the module's body or in the
// bodies of such classes only: then a name its body does not bind is looked
// up in the module.
bool below_module_through_classes(py::handle cls) {
    py::object scope = cls.attr("parent").attr("scope")();
    while (is_exactly(scope, ClassDef)) scope = scope.attr("parent").attr("scope")();
    return is_exactly(scope, Module);
}

// Whether `name` is bound in `module` exactly once, by an import or a class
// statement in the module's own body: then every lookup of the name from a
// class body finds that statement, wherever the class stands.
bool bound_once_at_top(py::handle module, py::handle name) {
    PyObject *found = PyDict_GetItemWithError(module.attr("locals").ptr(), name.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    if (!PyList_Check(found) || PyList_GET_SIZE(found) != 1) return false;
    py::handle binding(PyList_GET_ITEM(found, 0));
    if (!is_exactly(binding, Import) && !is_exactly(binding, ImportFrom) && !is_exactly(binding, ClassDef))
        return false;
    return binding.attr("parent").ptr() == module.ptr();
}

// A callee whose inference is the module's to share: a name, or a dotted
// attribute path on a name (`models.CharField`), in the body of a class
// (not in its bases, keywords or decorators), no inference tip on any of
// its parts, the leading name unbound in that class, the class enclosed by
// nothing but the module and other classes, and the name bound once in the
// module by a top-level import or class statement.  astroid resolves such a
// name to that one statement from every such class body, with no filtering
// by position, so the callee infers to the same value throughout the
// module.  The dotted path is its key; an empty object when the callee is
// of another kind.
py::object shared_callee(ModuleFacts &facts, py::handle call, py::handle func) {
    py::list path;
    py::object node = py::reinterpret_borrow<py::object>(func);
    while (is_exactly(node, Attribute)) {
        if (has_inference_tip(node)) return py::object();
        path.append(node.attr("attrname"));
        node = node.attr("expr");
    }
    if (!is_exactly(node, Name) || has_inference_tip(node)) return py::object();
    py::object name = node.attr("name");
    py::object scope = call.attr("scope")();
    if (!is_exactly(scope, ClassDef) || call.attr("statement")(py::arg("future") = true).is(scope)) return py::object();
    if (pyutil::contains(scope.attr("locals"), name)) return py::object();
    py::object enclosed =
        cached(facts.class_scopes, scope, [&] { return py::bool_(below_module_through_classes(scope)); });
    if (enclosed.ptr() != Py_True) return py::object();
    py::object bound =
        cached(facts.module_names, name, [&] { return py::bool_(bound_once_at_top(scope.attr("root")(), name)); });
    if (bound.ptr() != Py_True) return py::object();
    path.append(name);
    if (PyList_Reverse(path.ptr()) != 0) throw py::error_already_set();
    return py::tuple(path);
}

}  // namespace

py::object ModuleFacts::callee_value(py::handle call) {
    py::object func = call.attr("func");
    py::object key = shared_callee(*this, call, func);
    // The links of the callee first: asked from the outside in, a callee at
    // the end of a long query-set chain would be cut short, and astroid would
    // keep that answer for the query-set checker's later questions
    // (helpers/inference.hpp).
    auto infer_callee = [&] { return ::helpers::infer_links_first(func); };
    if (!key) return infer_callee();
    return cached(callees, key, infer_callee);
}

FieldCall::FieldCall(py::handle node, ModuleFacts *facts)
    : node_(py::reinterpret_borrow<py::object>(node)), facts_(facts) {}

// Inferring a call costs more than inferring its callee: astroid checks the
// class's metaclass and ancestry and builds its method resolution order on
// every instantiation.  Where the callee alone tells the answer, the
// checker reads it from there.
py::object ModuleFacts::instantiated_class(py::handle callee) {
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
    return plain.ptr() == Py_True ? py::reinterpret_borrow<py::object>(callee) : py::object();
}

py::object FieldCall::callee() {
    if (!callee_) {
        // A keyword's parent may be a class statement (`class T(TypedDict, total=False)`).
        if (!is_exactly(node_, Call))
            callee_ = py::none();
        else if (facts_)
            callee_ = facts_->callee_value(node_);
        else
            callee_ = ::helpers::infer_links_first(node_.attr("func"));
    }
    return *callee_;
}

bool FieldCall::callee_is_class() { return py::isinstance(callee(), *ClassDef); }

py::object FieldCall::value() {
    if (!value_) {
        py::object value;
        if (facts_ && !has_inference_tip(node_)) value = facts_->instantiated_class(callee());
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

bool FieldCall::makes_field() {
    if (!makes_field_) {
        py::object key = class_key();
        if (key.is_none()) {
            makes_field_ = pyutil::truthy(helper("is_model_field")(node_));
        } else {
            py::object entry = cached(facts_->field_classes, key, [&] {
                py::list fresh;
                fresh.append(py::bool_(pyutil::truthy(helper("is_model_field")(node_))));
                fresh.append(py::none());
                return fresh;
            });
            makes_field_ = pyutil::truthy(entry[py::int_(0)]);
        }
    }
    return *makes_field_;
}

bool FieldCall::is_argument_of_field_class() {
    py::object parent = node_.attr("parent");
    if (is_exactly(parent, Keyword)) parent = parent.attr("parent");
    if (!is_exactly(parent, Call) || parent.attr("func").ptr() == node_.ptr()) return false;
    FieldCall outer(parent, facts_);
    return outer.callee_is_class() && outer.makes_field();
}

bool FieldCall::is_field() {
    if (!is_field_) is_field_ = makes_field() && !is_argument_of_field_class();
    return *is_field_;
}

py::object FieldCall::default_kwargs() {
    if (!defaults_) {
        py::object key = class_key();
        if (key.is_none() || !makes_field()) {
            defaults_ = helper("get_node_default_arguments")(node_);
        } else {
            py::object entry = facts_->field_classes[key];
            py::object defaults = entry[py::int_(1)];
            if (defaults.is_none()) {
                defaults = helper("get_node_default_arguments")(node_);
                entry[py::int_(1)] = defaults;
            }
            defaults_ = defaults;  // the class's own mapping: only read, never changed
        }
    }
    return *defaults_;
}

namespace {

// The plain value of the first value a keyword's expression infers to, as
// helpers.get_node_explicit_arguments holds it; an empty object when the
// expression infers to nothing.
py::object keyword_value(py::handle keyword) {
    py::object first = helpers::first_inferred(keyword.attr("value"));
    return first ? helper("astroid_node_to_value")(first) : first;
}

}  // namespace

py::object FieldCall::written(const char *arg) {
    auto known = explicit_.find(arg);
    if (known == explicit_.end()) {
        py::object value;
        if (py::object keyword = checkers::find_keyword(node_, arg)) value = keyword_value(keyword);
        known = explicit_.emplace(arg, std::move(value)).first;
    }
    return known->second;
}

py::object FieldCall::explicit_value(const char *arg) {
    py::object value = written(arg);
    return value ? value : py::none();
}

py::object FieldCall::option(const char *arg) {
    if (py::object value = written(arg)) return value;
    PyObject *fallback = PyDict_GetItemString(default_kwargs().ptr(), arg);
    return fallback ? py::reinterpret_borrow<py::object>(fallback) : py::none();
}

py::object FieldCall::frame() {
    if (!frame_) frame_ = node_.attr("frame")(py::arg("future") = true);
    return *frame_;
}

// The cached answer `slot` (0: is a model, 1: is abstract) about `frame`.
bool ModuleFacts::frame_answer(py::handle frame, int slot, const char *question) {
    py::object entry = cached(frames, frame, [] {
        py::list fresh;
        fresh.append(py::none());
        fresh.append(py::none());
        return fresh;
    });
    py::object answer = entry[py::int_(slot)];
    if (answer.is_none()) {
        answer = py::bool_(pyutil::truthy(helper(question)(frame)));
        entry[py::int_(slot)] = answer;
    }
    return answer.ptr() == Py_True;
}

bool ModuleFacts::is_model(py::handle cls) { return frame_answer(cls, 0, "is_model"); }
bool ModuleFacts::is_abstract(py::handle cls) { return frame_answer(cls, 1, "is_node_abstract_model"); }

bool FieldCall::frame_is_model() {
    return facts_ ? facts_->is_model(frame()) : pyutil::truthy(helper("is_model")(frame()));
}

bool FieldCall::frame_is_abstract() {
    return facts_ ? facts_->is_abstract(frame()) : pyutil::truthy(helper("is_node_abstract_model")(frame()));
}

py::object FieldCall::member_name() {
    if (!member_name_) member_name_ = helper("get_member_name")(node_);
    return *member_name_;
}

bool FieldCall::in_unique_set() {
    py::object cls = frame();
    py::object names = facts_ ? cached(facts_->unique_names, cls, [&] { return unique_set_names(cls, facts_); })
                              : unique_set_names(cls, nullptr);
    return names.is_none() || pyutil::contains(names, member_name());
}

}  // namespace larkspur
