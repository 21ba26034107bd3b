// quillon.staticanalysis.checkers.larkspur: the lint checker for Django model
// field declarations, its field questions, its fixes and their registry.
#include "larkspur.hpp"

namespace py = pybind11;

PYBIND11_MODULE(larkspur, m) {
    m.doc() = "Checks and fixes for Django model field declarations.";
    pyutil::init_module(m, larkspur::self_module);

    // Load order: standard library, astroid, pylint, then the toolbox.
    m.attr("Counter") = *larkspur::Counter;
    m.attr("Iterable") = *larkspur::Iterable;
    m.attr("logging") = py::module_::import("logging");
    m.attr("astroid") = *larkspur::astroid;
    m.attr("IAstroidChecker") = py::module_::import("pylint.interfaces").attr("IAstroidChecker");
    m.attr("safe_infer") = *larkspur::safe_infer;
    m.attr("checkers") = py::module_::import("pylint.checkers");
    m.attr("helpers") = *larkspur::helpers;

    // The largest max_length of a CharField that is not reported.
    m.attr("MAX_CHARFIELD_LENGTH") = 512;
    m.attr("logger") = m.attr("logging").attr("getLogger")(larkspur::kModuleName);

    checkers::bind_codes(m, larkspur::messages);
    larkspur::bind_fixes(m);
    larkspur::bind_predicates(m);
    larkspur::bind_checker(m);
    checkers::bind_fix_registry(m, larkspur::self_module, larkspur::messages, checkers::CodeOrder::Given);
}
