// quillon.staticanalysis.checker: the lint engine.  Builds the pylint linter
// with the system's checkers and options, runs it and the template checker
// over a project, turns findings into message records, filters them, adds
// the Django-version meta message, and lints one source text in memory.
#include "checker.hpp"

namespace py = pybind11;

namespace engine {

py::object super_of(const char *cls, py::handle self) {
    py::handle super_type(reinterpret_cast<PyObject *>(&PySuper_Type));
    return super_type(global(cls), self);
}

namespace {

// `from rich.progress import Progress`: the import's ImportError, and the
// AttributeError of a module without the class (the ImportError of a Python
// import), both mean that there is no display.
py::object progress_class() {
    py::object module;
    try {
        module = py::module_::import("rich.progress");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return py::module_::import("unittest.mock").attr("MagicMock");
    }
    try {
        return module.attr("Progress");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return py::module_::import("unittest.mock").attr("MagicMock");
    }
}

}  // namespace

}  // namespace engine

PYBIND11_MODULE(checker, m) {
    m.doc() = "The lint engine: project analysis, template analysis and in-memory linting.";
    pyutil::init_module(m, engine::self_module);

    // Standard library and dependencies.
    m.attr("logging") = py::module_::import("logging");
    m.attr("Path") = py::module_::import("pathlib").attr("Path");
    m.attr("itertools") = py::module_::import("itertools");
    m.attr("astroid") = py::module_::import("astroid");
    m.attr("SpecifierSet") = py::module_::import("packaging.specifiers").attr("SpecifierSet");
    m.attr("lint") = py::module_::import("pylint.lint");
    m.attr("JSONReporter") = py::module_::import("pylint.reporters").attr("JSONReporter");
    m.attr("tokenize") = py::module_::import("tokenize");
    m.attr("NamedTuple") = py::module_::import("typing").attr("NamedTuple");

    // The checker modules, in their import order, then the package's modules.
    for (const char *name : {"admin", "migrations", "larkspur", "bellwort", "sorrel", "settings", "urls", "templates"})
        m.attr(name) = py::module_::import((std::string("quillon.staticanalysis.checkers.") + name).c_str());
    for (const char *name : {"dependencies", "message_templates", "meta", "render", "helpers"})
        m.attr(name) = py::module_::import((std::string("quillon.staticanalysis.") + name).c_str());

    // The progress display; without rich, or with a rich that has no
    // `Progress`, a do-nothing stand-in.
    m.attr("Progress") = engine::progress_class();

    // The checker registry.
    py::list python_checker_classes;
    for (const char *name : {"admin", "settings", "larkspur", "bellwort", "migrations", "sorrel", "urls"})
        python_checker_classes.append(m.attr(name).attr("Checker"));
    m.attr("python_checker_classes") = python_checker_classes;
    py::list html_checker_classes;
    html_checker_classes.append(m.attr("templates").attr("Checker"));
    m.attr("html_checker_classes") = html_checker_classes;
    m.attr("logger") = m.attr("logging").attr("getLogger")(engine::kModuleName);

    py::dict store;
    for (py::handle classes : {python_checker_classes, html_checker_classes}) {
        for (py::handle cls : classes) {
            for (py::handle item : cls.attr("msgs").attr("items")()) {
                auto [code, entry] = pyutil::unpack_pair(item);
                // template, symbol, description: exactly three, as pylint reads them
                py::tuple parts = py::tuple(entry);
                if (py::len(parts) != 3) {
                    PyErr_Format(PyExc_ValueError, "a message entry holds 3 items, not %zd", py::len(parts));
                    throw py::error_already_set();
                }
                store[code] = parts[1];
            }
        }
    }
    m.attr("message_id_symbol_store") = store;

    engine::bind_linters(m);
    engine::bind_analysis(m);
    engine::bind_reporter(m);

    // Process-wide: each module astroid builds from a file records the file
    // as it was read, for the later runs of the process.
    engine::register_module_records();
}
