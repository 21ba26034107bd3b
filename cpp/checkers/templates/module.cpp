// quillon.staticanalysis.checkers.templates: the template checker, which
// reports hard-coded site paths in HTML templates, and the fixer that turns
// hard-coded static addresses into static tags.
#include "templates.hpp"

namespace py = pybind11;

PYBIND11_MODULE(templates, m) {
    pyutil::init_module(m, templates::self_module);
    m.doc() = "Checks and fixes for hard-coded site paths in HTML templates.";

    // Load order: standard library, then the toolbox.
    m.attr("logging") = py::module_::import("logging");
    m.attr("HTMLParser") = *templates::HTMLParser;
    m.attr("helpers") = *templates::helpers;
    m.attr("logger") = m.attr("logging").attr("getLogger")(templates::kModuleName);

    checkers::bind_codes(m, templates::messages);
    templates::bind_checker(m);
    templates::bind_fixer(m);
}
