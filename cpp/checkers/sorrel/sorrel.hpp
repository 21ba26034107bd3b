// Shared declarations of the sorrel module: the query-set checker, its
// predicates, its fixes and its message table.
#pragma once

#include "checkers/common/toolkit.hpp"

namespace sorrel {

namespace py = pybind11;

inline constexpr const char *kModuleName = "quillon.staticanalysis.checkers.sorrel";

// This module, for the names read at call time (Codes, the fixes and
// predicates handed to the transform visitor).
inline const pyutil::Import self_module{kModuleName};
using checkers::helpers;
using checkers::astroid;
using checkers::safe_infer;

// Every code, once: symbol, description and its fixes with their predicates.
extern const checkers::MessageTable messages;

// The predicates (predicates.cpp).  Each answers a Python value whose truth
// is all that callers test: None where an early test fails.
py::object is_queryset(py::handle node);
py::object is_queryset_length(py::handle node);
py::object is_queryset_count(py::handle node);
py::object is_compare_exists(py::handle ops);
py::object is_compare_not_exists(py::handle ops);
py::object is_inefficient_queryset_exists(py::handle node);
py::object is_queryset_length_exists(py::handle node);
py::object is_indirect_fk_lookup(py::handle node);

// Each file binds its own names on the module, in the module's load order.
void bind_predicates(py::module_ &m);  // is_*
void bind_checker(py::module_ &m);     // Checker
void bind_fixes(py::module_ &m);       // transform_*

}  // namespace sorrel
