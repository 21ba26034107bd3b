// quillon.staticanalysis.transformer: applies the fixes of the checker
// modules to one source text, and hands a whole project to the differ.
#include "transformer.hpp"

namespace py = pybind11;

PYBIND11_MODULE(transformer, m) {
    m.doc() = "Fix application: one source text fixed and reformatted, or a whole project.";
    pyutil::init_module(m, transformer::self_module);

    // Load order: standard library, astroid, the engine and the package's own
    // modules, the checker modules, then the outside settings checker.
    m.attr("pathlib") = py::module_::import("pathlib");
    m.attr("astroid") = py::module_::import("astroid");
    m.attr("TransformVisitor") = py::module_::import("astroid.transforms").attr("TransformVisitor");
    for (const char *name : {"checker", "diff", "helpers", "suggest", "meta"})
        m.attr(name) = py::module_::import((std::string("quillon.staticanalysis.") + name).c_str());
    for (const char *name : {"migrations", "larkspur", "sorrel", "urls", "settings"})
        m.attr(name) = py::module_::import((std::string("quillon.staticanalysis.checkers.") + name).c_str());

    transformer::bind_source(m);
    transformer::bind_project(m);
}
