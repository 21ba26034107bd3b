// quillon.staticanalysis.checkers.sorrel: the lint checker for wasteful use of
// Django query sets, its predicates, its fixes and their registry.
#include "sorrel.hpp"

namespace py = pybind11;

PYBIND11_MODULE(sorrel, m) {
    m.doc() = "Checks and fixes for wasteful use of Django query sets.";
    pyutil::init_module(m, sorrel::self_module);

    // Load order: standard library, astroid, pylint, then the toolbox.
    m.attr("logging") = py::module_::import("logging");
    m.attr("astroid") = *sorrel::astroid;
    m.attr("safe_infer") = *sorrel::safe_infer;
    m.attr("helpers") = *sorrel::helpers;

    m.attr("logger") = m.attr("logging").attr("getLogger")(sorrel::kModuleName);

    checkers::bind_codes(m, sorrel::messages);
    sorrel::bind_predicates(m);
    sorrel::bind_checker(m);
    sorrel::bind_fixes(m);
    checkers::bind_fix_registry(m, sorrel::self_module, sorrel::messages, checkers::CodeOrder::Sorted);
}
