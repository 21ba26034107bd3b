// quillon.staticanalysis.shims: teaches astroid's inference the Django idioms
// the checkers rely on, and gives project discovery a settings-source builder
// that folds path computations and environment lookups to constants.
#include "shims.hpp"

namespace py = pybind11;

PYBIND11_MODULE(shims, m) {
    m.doc() = "Django inference shims for astroid and the settings-source builder.";
    pyutil::init_module(m, shims::self_module);

    // Load order: os, astroid, pylint's safe_infer, the toolbox.
    m.attr("os") = *shims::os;
    m.attr("astroid") = *shims::astroid;
    m.attr("safe_infer") = *shims::safe_infer;
    m.attr("helpers") = *shims::helpers;

    shims::bind_inference(m);
    shims::bind_generic_fk(m);
    shims::bind_members(m);
    shims::bind_settings(m);
    shims::bind_assignments(m);
    shims::bind_cut_answers(m);

    // The shims' lasting effects: every module that astroid's process-wide
    // manager builds from now on gets this inference, and every module built
    // from now on keeps its attribute assignments to itself, and no answer
    // that an inference budget cut short outlives its question.
    m.attr("register_transforms")(shims::astroid.attr("MANAGER"));
    shims::register_assignments(m);
    shims::register_cut_answers(m);
}
