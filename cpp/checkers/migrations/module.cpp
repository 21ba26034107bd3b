// quillon.staticanalysis.checkers.migrations: the lint checker for Django
// migration modules, the reverse-code question, its fix and the fix registry.
#include "migrations.hpp"

namespace py = pybind11;

PYBIND11_MODULE(migrations, m) {
    m.doc() = "Checks and the reverse-code fix for Django migration modules.";
    pyutil::init_module(m, migrations::self_module);

    // Load order: standard library, astroid, pylint, then the toolbox.
    m.attr("logging") = py::module_::import("logging");
    m.attr("astroid") = *migrations::astroid;
    m.attr("IAstroidChecker") = py::module_::import("pylint.interfaces").attr("IAstroidChecker");
    m.attr("checkers") = py::module_::import("pylint.checkers");
    m.attr("helpers") = *migrations::helpers;
    m.attr("logger") = m.attr("logging").attr("getLogger")(migrations::kModuleName);

    checkers::bind_codes(m, migrations::messages);
    migrations::bind_predicates(m);
    migrations::bind_checker(m);
    migrations::bind_fixes(m);
    checkers::bind_fix_registry(m, migrations::self_module, migrations::messages, checkers::CodeOrder::Given);
}
