// The one import path of a run.  pylint puts the package directories of the
// linted files on `sys.path` in the order of a set of texts, which changes
// with each process's hash seed; the engine builds and checks every module on
// one path of its own, the project root first, in the main process and in
// each of pylint's workers.
#include "checker.hpp"

namespace engine {

namespace {

const pyutil::Import augmented_sys_path{"pylint.lint.utils", "augmented_sys_path"};
const pyutil::Import realpath{"os.path", "realpath"};
const pyutil::Import commonpath{"os.path", "commonpath"};
const pyutil::Import getcwd{"os", "getcwd"};

}  // namespace

// The project root of a run as a real path: the one the analysis was asked
// about, or else the working directory, which every caller makes the root.
py::object project_root(py::handle linter) {
    py::object root = py::getattr(linter, "quillon_project_root", py::none());
    return realpath(root.is_none() ? getcwd() : root);
}

// Whether `path` is `directory` or lies below it (both real paths).
bool within_directory(py::handle path, py::handle directory) {
    return pyutil::eq(commonpath(py::make_tuple(path, directory)), directory);
}

// The import path of a run: the project root first, so that an absolute
// import finds what it finds when the project runs, then the package
// directories, the deepest first.  pylint puts the package directories on
// `sys.path` in the order of a set of texts, in the main process and in each
// worker, and that order changes with each process's hash seed: where two of
// them held one top-level name (`shop/` and `tests/shop/`), `from shop.models
// import Thing` found one package in one run and the other in the next.
py::list import_path(py::handle linter, py::handle entries) {
    py::object root = project_root(linter);
    py::list path;
    path.append(root);
    for (py::handle directory : package_directories(linter, entries))
        if (!pyutil::eq(directory, root)) path.append(directory);
    return path;
}

void with_path_ahead(py::handle path, const std::function<void()> &body) {
    within(augmented_sys_path(path), [&](py::object) { body(); });
}

// `body()` with the run's import path ahead on `sys.path`.  The path goes
// with the pickled linter into pylint's workers, so that every process
// builds and checks its modules with the same one.
py::object on_import_path(py::handle self, const std::function<py::object()> &body) {
    py::object path = py::getattr(self, "quillon_import_path", py::none());
    if (path.is_none()) return body();  // a linter used outside `check`
    py::object result;
    with_path_ahead(path, [&] { result = body(); });
    return result;
}

// pylint's, on the run's import path.  A module that astroid cannot build
// raises a building error, which pylint's one-process check reports as a
// fatal record of that module alone.
py::object get_ast(py::handle self, py::object filepath, py::object modname, py::object data) {
    return on_import_path(self, [&] { return super_of("Linter", self).attr("get_ast")(filepath, modname, data); });
}

// pylint's, on the run's import path: the checks infer imports as they go.
py::object check_astroid_module(py::handle self, py::args args, py::kwargs kwargs) {
    return on_import_path(self, [&] { return super_of("Linter", self).attr("check_astroid_module")(*args, **kwargs); });
}

}  // namespace engine
