// Shared declarations of the migrations module: the migration checker, the
// reverse-code question and its fix.
#pragma once

#include "checkers/common/toolkit.hpp"

namespace migrations {

namespace py = pybind11;

inline constexpr const char *kModuleName = "quillon.staticanalysis.checkers.migrations";

// This module, for the names the fix registry reads at call time (Codes, the
// fix and its question).
inline const pyutil::Import self_module{kModuleName};
using checkers::helpers;
using checkers::astroid;

// Every code, once: symbol, description and the fix with its question.
extern const checkers::MessageTable messages;

// Whether a call builds a `RunPython` operation without reverse code, judged
// on the call's shape alone (the module is taken to be a migration): None
// when the call is no `<receiver>.RunPython(...)` with at most one positional
// argument, False when it names `reverse_code`, True otherwise.
py::object reverse_missing_in_call(py::handle call);

// Each file binds its own names on the module, in the module's load order.
void bind_predicates(py::module_ &m);  // is_missing_reverse
void bind_checker(py::module_ &m);     // Checker
void bind_fixes(py::module_ &m);       // add_reverse_code

}  // namespace migrations
