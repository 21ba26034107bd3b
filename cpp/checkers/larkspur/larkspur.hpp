// Shared declarations of the larkspur module: the model-field checker, its
// field questions, its fixes and its message table.
#pragma once

#include "checkers/common/toolkit.hpp"

#include <map>
#include <string>

namespace larkspur {

namespace py = pybind11;

inline constexpr const char *kModuleName = "quillon.staticanalysis.checkers.larkspur";

// This module, for the names read at call time (MAX_CHARFIELD_LENGTH, Codes,
// the fixes and predicates handed to the transform visitor).
inline const pyutil::Import self_module{kModuleName};
using checkers::helpers;
using checkers::astroid;
using checkers::safe_infer;
inline const pyutil::Import Counter{"collections", "Counter"};
inline const pyutil::Import Iterable{"collections.abc", "Iterable"};

// A toolbox function, looked up at the call.
inline py::object helper(const char *name) { return helpers.attr(name); }

using pyutil::eq;
using pyutil::gt;

// Every code, once: symbol, description and the fix with its predicate.
extern const checkers::MessageTable messages;

class ModuleFacts;

// What the questions read of one field call, each fact computed on first
// use and then kept: the class the call instantiates and that class's
// answers (is it a model field, its constructor's defaults), the explicit
// keywords, the options (defaults overlaid with the keywords) and the
// enclosing frame's answers.  Made afresh for a module-level question; made
// by the checker with the module's facts, so that what holds for a whole
// field class or a whole model class is computed once per module.
class FieldCall {
public:
    explicit FieldCall(py::handle node, ModuleFacts *facts = nullptr);

    py::handle node() const { return node_; }
    // Whether the call makes a field of its model: it makes a model field
    // (helpers.is_model_field) and is no argument of a field class's call.
    // The base field of an ArrayField (`ArrayField(models.TextField(null=True))`)
    // makes the elements of its array, no column of the model; a call
    // passed to anything else (a translation helper's keywords) still does.
    bool is_field();
    // helpers.is_model_field of the call.
    bool makes_field();
    // Whether the callee is a class.  The call of a function that makes a
    // field (`def optional_int(null=True): return models.IntegerField(...)`)
    // passes that function's keywords, not the field's: the keyword
    // questions and their fixes do not apply to it.
    bool callee_is_class();
    // is_field, made by a call of the field class itself.  The callee is
    // asked first: inferring it costs far less than inferring the call, and
    // most calls of a module call no class.
    bool is_field_class_call() { return callee_is_class() && is_field(); }
    // The bare class name of the value the call infers to (pylint's
    // safe_infer); None when nothing, or only the uninferable marker, comes
    // back.
    py::object class_name();
    // The plain value of the call's keyword `arg` as
    // helpers.get_node_explicit_arguments gives it (that of the first value
    // its expression infers to); None when the call writes no such keyword
    // or its expression infers to nothing.  Only the keywords asked about
    // are inferred.
    py::object explicit_value(const char *arg);
    py::object default_kwargs();
    // The effective option `arg`: the explicit value, else the field class's
    // default; None when neither is known.
    py::object option(const char *arg);
    py::object frame();
    bool frame_is_model();
    bool frame_is_abstract();
    // helpers.get_member_name of the call.
    py::object member_name();
    // Whether the enclosing frame's Meta may name the member in a set of
    // unique fields (see unique_set_names).
    bool in_unique_set();

private:
    // The value of the callee (pylint's safe_infer, the links first); None
    // for a node that is no call.
    py::object callee();
    py::object value();
    py::object class_key();
    // The explicit value of `arg`, empty when there is none.
    py::object written(const char *arg);
    // Whether the call is an argument, positional or keyword, of a call
    // that makes a model field and whose callee is a class.
    bool is_argument_of_field_class();

    py::object node_;
    ModuleFacts *facts_;
    std::optional<py::object> callee_, value_, defaults_, frame_, key_, member_name_;
    std::map<std::string, py::object> explicit_;  // arg -> its value, empty when none
    std::optional<bool> makes_field_, is_field_;
};

// Facts of one module's walk: per field class (model field or not, its
// constructor's defaults; whether calling it plainly makes an instance) and
// per model class (model or not, abstract or not), keyed by the class nodes.
class ModuleFacts {
public:
    // The class that a call instantiates, read from the value of its callee
    // (`callee`, as callee_value gives it), when that is certainly what
    // inferring the call would give: the callee infers to one class that has
    // no metaclass and is no metaclass itself, and no inference tip stands
    // on the call (the caller asks).  An empty object otherwise.
    py::object instantiated_class(py::handle callee);

    // What pylint's safe_infer gives the call's callee, inferred once for
    // every callee of the module that certainly infers alike (see
    // shared_callee).
    py::object callee_value(py::handle call);

    // helpers.is_model and helpers.is_node_abstract_model of a class.
    bool is_model(py::handle cls);
    bool is_abstract(py::handle cls);

    py::dict callees;        // dotted callee -> its inferred value
    py::dict class_scopes;   // class node -> whether only classes enclose it below the module
    py::dict module_names;   // name -> whether one top-level import or class binds it
    py::dict field_classes;  // class node -> [is_field, defaults or None]
    py::dict frames;         // frame node -> [is_model or None, is_abstract or None]
    py::dict plain_classes;  // class node -> whether a call of it makes a plain instance
    py::dict unique_names;   // model class node -> unique_set_names of it

private:
    bool frame_answer(py::handle frame, int slot, const char *question);
};

// The names of the fields that the Meta Django reads for the model class
// `cls` (its own, or the one it inherits) names in its sets of unique
// fields: `unique_together` (a tuple of names, or of tuples of names) and
// the UniqueConstraint calls of `constraints` (their `fields`, and the texts
// of their expressions).  A frozenset; None where a part of them cannot be
// read, and any field may be named (unique.cpp).  `facts`, where given,
// answers which classes are abstract models.
py::object unique_set_names(py::handle cls, ModuleFacts *facts);

// The field questions (predicates.cpp), each on a call's facts; the
// module-level functions of the same names ask them on fresh facts.
py::object huge_char_field(FieldCall &call);
py::object null_stringfield(FieldCall &call);
py::object fk_missing_related_name(FieldCall &call);
py::object nullboolean(FieldCall &call);
py::object non_unique_fk(FieldCall &call);
py::object missing_blank_true(FieldCall &call);
py::object redundant_kwargs(py::handle keyword, FieldCall &call);
py::object is_fragile_unique_for(py::handle keyword_node);

// Each file binds its own names on the module, in the module's load order.
void bind_fixes(py::module_ &m);       // transform_*
void bind_predicates(py::module_ &m);  // is_* / has_redundant_kwargs
void bind_checker(py::module_ &m);     // Checker

}  // namespace larkspur
