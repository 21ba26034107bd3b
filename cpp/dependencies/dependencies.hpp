// quillon.staticanalysis.dependencies: which Django release a project targets,
// Django's default settings per release, and the Django project test.
#pragma once

#include "pyutil/pyutil.hpp"

namespace dependencies {

namespace py = pybind11;

// The module itself.  Its tables (`versions`, `dparse_file_types`,
// `DJANGO_SETTINGS_MAPPING`), the names it imported and its own functions are
// looked up on it at every call, as module globals would be.
inline const pyutil::Import self_module{"quillon.staticanalysis.dependencies"};
inline py::object global(const char *name) { return self_module.attr(name); }

using pyutil::read_and_close;
using pyutil::read_python_source;

using pyutil::matches_any;

// version resolution (resolution.cpp) and its setup.py scan (setup_py.cpp)
py::object get_django_version_from_dependency(py::object dependency, py::object file_type);
void bind_resolution(py::module_ &m);
void bind_setup_py(py::module_ &m);
// default settings per release (default_settings.cpp)
void bind_default_settings(py::module_ &m);
// Django project test (project.cpp)
void bind_project(py::module_ &m);

}  // namespace dependencies
