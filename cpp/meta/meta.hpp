// Shared declarations of the meta module: project discovery.
#pragma once

#include "pyutil/pyutil.hpp"

namespace meta {

namespace py = pybind11;

// Standard library and dependencies, imported once and kept.
inline const pyutil::Import Path{"pathlib", "Path"};
inline const pyutil::Import os{"os"};
inline const pyutil::Import fnmatch{"fnmatch", "fnmatch"};
inline const pyutil::Import builtins{"builtins"};
inline const pyutil::Import tomllib{"tomllib"};
inline const pyutil::Import astroid{"astroid"};
inline const pyutil::Import file_from_modpath{"astroid.modutils", "file_from_modpath"};
inline const pyutil::Import black{"black"};
inline const pyutil::Import click{"click"};

// Sibling deliverables, reached through their Python modules so that names
// are looked up at each call.
inline const pyutil::Import helpers{"quillon.staticanalysis.helpers"};
inline const pyutil::Import shims{"quillon.staticanalysis.shims"};

// The module itself, and the objects it makes at load, bound as they are made.
inline constexpr const char *kModuleName = "quillon.staticanalysis.meta";
inline const pyutil::Import self_module{kModuleName};
inline const pyutil::Import logger{kModuleName, "logger"};
inline const pyutil::Import ManageFileMissingError{kModuleName, "ManageFileMissingError"};
inline const pyutil::Import default_ignored_modules{kModuleName, "default_ignored_modules"};
inline const pyutil::Import FakeContext{kModuleName, "FakeContext"};
inline const pyutil::Import FakeParameter{kModuleName, "FakeParameter"};
// The interpreter prefix, which the file scan always ignores.
inline const pyutil::Import sys_prefix{"sys", "prefix"};

// --- small shared tools (common.cpp) --------------------------------------

// `isinstance(obj, astroid.<cls>)`.
bool is_astroid(py::handle obj, const char *cls);
using pyutil::eq;
using pyutil::contains;
using pyutil::next_or_empty;
// The exception object of a caught error, with its traceback attached, ready
// for `logger.exception(..., exc_info=...)`.
py::object exception_object(const py::error_already_set &e);
using pyutil::read_python_source;
// Parses `source` with the settings-source builder of the shims, the folding
// transforms registered only for the length of the parse.  `modname` and
// `path` are passed as keywords when `modname` is given.
py::object build_settings_tree(py::handle source, py::handle modname = py::handle(),
                               py::handle path = py::handle());
// `modpath.split(".")` handed to astroid's module search.
py::object locate_module_file(py::handle modpath);
void log_debug(const py::str &message);

// --- project configuration (config.cpp) ------------------------------------
py::object find_pyproject_toml(py::object project_root);
py::dict parse_pyproject_toml(py::object path_config);
py::dict get_toml_config(py::object project_root);
void bind_config(py::module_ &m);

// --- code style (code_style.cpp) -------------------------------------------
void bind_code_style(py::module_ &m);

// --- manage.py and the settings module path (manage.cpp) -------------------
py::object get_manage_file(py::object target);
py::object get_settings_modpath_from_manage(py::object manage_path);
void bind_manage(py::module_ &m);

// --- settings files (settings_files.cpp) -----------------------------------
py::object get_settings_files(py::object target);
bool is_importable_python_file(py::object path);
void bind_settings_files(py::module_ &m);

// --- STATIC_URL and ROOT_URLCONF (settings_values.cpp) ---------------------
void bind_settings_values(py::module_ &m);

// --- project file scan (file_scan.cpp) -------------------------------------
void bind_file_scan(py::module_ &m);

}  // namespace meta
