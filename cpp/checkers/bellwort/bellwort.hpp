// Shared declarations of the bellwort module: the model-layout checker and
// the prefix counting it reports from.
#pragma once

#include "checkers/common/toolkit.hpp"

namespace bellwort {

namespace py = pybind11;

inline constexpr const char *kModuleName = "quillon.staticanalysis.checkers.bellwort";

// This module, for the names read at call time (STANDARD_BELLWORT,
// get_longest_common_prefix).
inline const pyutil::Import self_module{kModuleName};
using checkers::helpers;
using checkers::astroid;
inline const pyutil::Import Counter{"collections", "Counter"};

// Every code, once: symbol and description.
extern const checkers::MessageTable messages;

// Each file binds its own names on the module, in the module's load order.
void bind_prefixes(py::module_ &m);  // get_longest_common_prefix
void bind_checker(py::module_ &m);   // Checker

}  // namespace bellwort
