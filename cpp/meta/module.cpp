// quillon.staticanalysis.meta: project discovery.  Finds a project's
// manage.py, settings module path and files, STATIC_URL and ROOT_URLCONF,
// reads its [tool.quillon] and [tool.black] tables and lists the files to
// analyse.
#include "meta.hpp"

namespace py = pybind11;

PYBIND11_MODULE(meta, m) {
    m.doc() = "Project discovery: layout, settings and configuration of an analysed Django project.";
    pyutil::init_module(m, meta::self_module);

    // Load order: the standard library, the dependencies, then the toolbox
    // and the shims (loading the shims registers their model transforms on
    // astroid's process-wide manager).
    m.attr("deque") = py::module_::import("collections").attr("deque");
    m.attr("Path") = *meta::Path;
    for (const char *name : {"os", "sys", "fnmatch", "logging", "tomllib", "astroid", "black", "click"})
        m.attr(name) = py::module_::import(name);
    m.attr("helpers") = *meta::helpers;
    m.attr("shims") = *meta::shims;

    m.attr("logger") = py::module_::import("logging").attr("getLogger")(meta::kModuleName);
    meta::logger.bind(m.attr("logger"));

    meta::bind_config(m);
    meta::bind_code_style(m);
    meta::bind_manage(m);
    meta::bind_settings_files(m);
    meta::bind_settings_values(m);
    meta::bind_file_scan(m);
}
