// quillon.staticanalysis.checkers.bellwort: the lint checker for the layout
// of Django model modules (how many models, the order of a model's standard
// members, model names sharing a prefix).
#include "bellwort.hpp"

namespace py = pybind11;

PYBIND11_MODULE(bellwort, m) {
    pyutil::init_module(m, bellwort::self_module);
    m.doc() = "Checks the layout of Django model modules.";

    // Load order: standard library, astroid, pylint, then the toolbox.
    m.attr("logging") = py::module_::import("logging");
    m.attr("Counter") = *bellwort::Counter;
    m.attr("astroid") = *bellwort::astroid;
    m.attr("IAstroidChecker") = py::module_::import("pylint.interfaces").attr("IAstroidChecker");
    m.attr("checkers") = py::module_::import("pylint.checkers");
    m.attr("helpers") = *bellwort::helpers;
    m.attr("logger") = m.attr("logging").attr("getLogger")(bellwort::kModuleName);

    // The standard members of a model class, in the order they belong.
    m.attr("STANDARD_BELLWORT") = py::make_tuple("Meta", "__str__", "save", "get_absolute_url");

    checkers::bind_codes(m, bellwort::messages);
    bellwort::bind_prefixes(m);
    bellwort::bind_checker(m);
}
