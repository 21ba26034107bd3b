// quillon.staticanalysis.dependencies: finds the Django release a project
// targets from its dependency files, maps releases to Django's default
// settings and recognises a Django project.
#include "dependencies.hpp"

namespace py = pybind11;

PYBIND11_MODULE(dependencies, m) {
    m.doc() = "Django version resolution from a project's dependency files, Django's default "
              "settings per release, and the Django project test.";
    pyutil::init_module(m, dependencies::self_module);

    // Load order: standard library, astroid, dparse, packaging's requirement
    // grammar, project discovery, then the default settings of every release.
    m.attr("ast") = py::module_::import("ast");
    m.attr("itertools") = py::module_::import("itertools");
    m.attr("Path") = py::module_::import("pathlib").attr("Path");
    m.attr("astroid") = py::module_::import("astroid");
    m.attr("parse") = py::module_::import("dparse").attr("parse");
    m.attr("filetypes") = py::module_::import("dparse.filetypes");
    m.attr("RequirementsTXTLineParser") = py::module_::import("dparse.parser").attr("RequirementsTXTLineParser");
    m.attr("REQUIREMENT") = py::module_::import("packaging.requirements").attr("REQUIREMENT");
    m.attr("meta") = py::module_::import("quillon.staticanalysis.meta");

    // Known Django release lines, lowest first, and their default settings.
    const char *const releases[][2] = {
        {"1.11", "django_1_11"}, {"2.0", "django_2_0"}, {"2.1", "django_2_1"}, {"2.2", "django_2_2"},
        {"3.0", "django_3_0"},   {"3.1", "django_3_1"}, {"3.2", "django_3_2"},
    };
    for (const auto &release : releases)
        m.attr(release[1]) =
            py::module_::import((std::string("quillon.staticanalysis.library_default_settings.") + release[1]).c_str());

    py::object filetypes = m.attr("filetypes");
    py::list dparse_file_types;
    for (const char *name : {"requirements_txt", "conda_yml", "setup_cfg", "pipfile_lock", "pipfile"})
        dparse_file_types.append(filetypes.attr(name));
    m.attr("dparse_file_types") = dparse_file_types;

    py::list versions;
    py::dict settings_mapping;
    for (const auto &release : releases) {
        versions.append(py::str(release[0]));
        settings_mapping[py::str(release[0])] = m.attr(release[1]);
    }
    m.attr("versions") = versions;
    m.attr("DJANGO_SETTINGS_MAPPING") = settings_mapping;

    dependencies::bind_resolution(m);
    dependencies::bind_setup_py(m);
    dependencies::bind_default_settings(m);
    dependencies::bind_project(m);
}
