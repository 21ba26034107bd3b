// quillon.staticanalysis.checkers.admin: the lint checker that reports
// Django model-admin classes defined outside admin modules.
#include "checkers/common/toolkit.hpp"

namespace py = pybind11;

namespace admin {

inline constexpr const char *kModuleName = "quillon.staticanalysis.checkers.admin";
const pyutil::Import self_module{kModuleName};
const pyutil::Import helpers{"quillon.staticanalysis.helpers"};

const checkers::MessageTable messages = {
    {"C5000", "misplaced-admin-class", "Admin class should be in admin.py"},
};

namespace {

void visit_module(py::handle self, py::handle node) { self.attr("module") = node; }

// Runs when the walk leaves the class, so a class's finding comes after
// those on the nodes inside it.  The module's dotted name decides: any name
// holding ".admin" (app.admin, app.admin.products, app.administration) is an
// admin module.
void leave_classdef(py::handle self, py::handle node) {
    if (!checkers::enabled(self, "C5000")) return;
    if (!pyutil::truthy(helpers.attr("is_model_admin")(node))) return;
    if (pyutil::contains(self.attr("module").attr("name"), py::str(".admin"))) return;
    checkers::report(self, "C5000", node, checkers::args({{"name", node.attr("name")}}));
}

}  // namespace

}  // namespace admin

PYBIND11_MODULE(admin, m) {
    pyutil::init_module(m, admin::self_module);
    m.doc() = "Checks that Django model-admin classes live in admin modules.";

    // Load order: standard library, pylint, then the toolbox.
    m.attr("logging") = py::module_::import("logging");
    m.attr("IAstroidChecker") = py::module_::import("pylint.interfaces").attr("IAstroidChecker");
    m.attr("checkers") = py::module_::import("pylint.checkers");
    m.attr("helpers") = *admin::helpers;
    m.attr("logger") = m.attr("logging").attr("getLogger")(admin::kModuleName);

    checkers::bind_codes(m, admin::messages);
    checkers::CheckerClass(m, "admin", admin::messages, "Reports model-admin classes outside admin modules.")
        .method("visit_module", &admin::visit_module, py::arg("node"))
        .method("leave_classdef", &admin::leave_classdef, py::arg("node"))
        .finish();
}
