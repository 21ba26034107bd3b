// Shared declarations of the transformer module: fix application.
#pragma once

#include "pyutil/pyutil.hpp"

namespace transformer {

namespace py = pybind11;

inline constexpr const char *kModuleName = "quillon.staticanalysis.transformer";

// The module itself: the modules it imported at load (checker, diff, suggest,
// the checker modules ...) are read on it at call time, as module globals
// would be.
inline const pyutil::Import self_module{kModuleName};
inline py::object global(const char *name) { return self_module.attr(name); }

// Each file binds its own names on the module.
void bind_source(py::module_ &m);   // transform_code
void bind_project(py::module_ &m);  // transform_files, trasform_files_in_place

}  // namespace transformer
