// Shared declarations of the larkspur module: the model-field checker, its
// field questions, its fixes and the fix registry.
#pragma once

#include "pyutil/pyutil.hpp"

namespace larkspur {

namespace py = pybind11;

// Dotted path of this module; its logger and late-bound names live there.
inline constexpr const char *kModuleName = "quillon.staticanalysis.checkers.larkspur";

// The toolbox, astroid and pylint, reached through their Python modules.
// Attributes are looked up at each use (`helpers.attr("is_model")`).
inline const pyutil::Import helpers{"quillon.staticanalysis.helpers"};
inline const pyutil::Import astroid{"astroid"};
// A toolbox function, looked up at the call.
inline py::object helper(const char *name) { return helpers.attr(name); }
inline const pyutil::Import safe_infer{"pylint.checkers.utils", "safe_infer"};
inline const pyutil::Import Counter{"collections", "Counter"};
inline const pyutil::Import Iterable{"collections.abc", "Iterable"};
// This module itself, for the names read at call time (MAX_CHARFIELD_LENGTH,
// Codes, the fixes and predicates handed to the transform visitor).
inline const pyutil::Import self_module{kModuleName};

using pyutil::eq;
using pyutil::gt;

// Field questions (predicates.cpp); the checker calls them directly.
py::object is_huge_char_field(py::handle node);
py::object is_null_stringfield(py::handle node);
py::object is_fk_mising_related_name(py::handle node);
py::object is_nullboolean(py::handle node);
py::object is_non_unique_fk(py::handle node);
py::object is_missing_blank_true(py::handle node);
py::object is_redundant_kwargs(py::handle node);
py::object has_redundant_kwargs(py::handle node);
py::object is_fragile_unique_for(py::handle keyword_node);

// A field call's options: its explicit keywords, and the field class's
// declared defaults overlaid with them.
struct FieldOptions {
    py::object explicit_kwargs;  // helpers.get_node_explicit_arguments(node)
    py::dict options;            // a copy of the defaults, updated with the above
};
FieldOptions field_options(py::handle node);

// Each file binds its own names on the module, in the module's load order.
void bind_codes(py::module_ &m);       // Codes
void bind_fixes(py::module_ &m);       // transform_*
void bind_predicates(py::module_ &m);  // is_* / has_redundant_kwargs
void bind_checker(py::module_ &m);     // Checker
void bind_registry(py::module_ &m);    // build_transformer_visitor

}  // namespace larkspur
