// quillon.staticanalysis.checkers.urls: the lint checker for Django URL
// configuration modules and for `reverse_lazy` where `reverse` serves, the
// fix that turns such a call into `reverse` and repairs the module's import,
// and the fix registry.
#include "urls.hpp"

namespace py = pybind11;

PYBIND11_MODULE(urls, m) {
    m.doc() = "Checks of URL configuration modules and of reverse_lazy calls, with the reverse fix.";
    pyutil::init_module(m, urls::self_module);

    // Load order: standard library, astroid, pylint, Django's URL resolver,
    // then the toolbox.
    m.attr("logging") = py::module_::import("logging");
    m.attr("astroid") = *urls::astroid;
    py::module_::import("astroid.builder");
    m.attr("checkers") = py::module_::import("pylint.checkers");
    m.attr("IAstroidChecker") = py::module_::import("pylint.interfaces").attr("IAstroidChecker");
    m.attr("resolvers") = *urls::resolvers;
    m.attr("helpers") = *urls::helpers;
    m.attr("logger") = m.attr("logging").attr("getLogger")(urls::kModuleName);

    checkers::bind_codes(m, urls::messages);
    urls::bind_predicates(m);
    urls::bind_checker(m);
    urls::bind_fix(m);
    checkers::bind_fix_registry(m, urls::self_module, urls::messages, checkers::CodeOrder::Sorted);
}
