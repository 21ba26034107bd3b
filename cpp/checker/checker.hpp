// Shared declarations of the checker module: the lint engine.
#pragma once

#include "pyutil/pyutil.hpp"

#include <functional>

namespace engine {

namespace py = pybind11;

inline constexpr const char *kModuleName = "quillon.staticanalysis.checker";

// The module itself: its tables, the names it imported and its own classes
// and functions are looked up on it at call time, as module globals would be.
inline const pyutil::Import self_module{kModuleName};
inline py::object global(const char *name) { return self_module.attr(name); }

// `super(cls, self)`, for a method that hands on to its base class's own.
py::object super_of(const char *cls, py::handle self);

// Runs `body(entered)` inside the context manager `manager`: on a failure
// the manager leaves with it (as a `with` block would) and the failure goes
// on to the caller.
template <typename Body>
void within(py::object manager, Body body) {
    py::object entered = manager.attr("__enter__")();
    try {
        body(entered);
    } catch (py::error_already_set &e) {
        // An error raised by the interpreter's C level carries no traceback yet.
        py::object trace = e.trace() ? py::object(e.trace()) : py::object(py::none());
        manager.attr("__exit__")(e.type(), e.value(), trace);
        throw;
    } catch (...) {
        manager.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    manager.attr("__exit__")(py::none(), py::none(), py::none());
}

// --- what the linter classes are made of (linters.cpp binds them) -------------

// import_path.cpp: the project root and the one import path of a run, on
// which every module is built and checked, in every process.
py::object project_root(py::handle linter);
bool within_directory(py::handle path, py::handle directory);
py::list import_path(py::handle linter, py::handle entries);
// `body()` with the directories of `path` ahead on `sys.path`, as pylint
// puts a run's directories there (`augmented_sys_path`).
void with_path_ahead(py::handle path, const std::function<void()> &body);
py::object on_import_path(py::handle self, const std::function<py::object()> &body);
py::object get_ast(py::handle self, py::object filepath, py::object modname, py::object data);
py::object check_astroid_module(py::handle self, py::args args, py::kwargs kwargs);

// module_names.cpp: the file descriptors of a run, each module named from
// its own package directory.
py::list package_directories(py::handle linter, py::handle entries);
py::object iterate_file_descrs(py::handle self, py::object files_or_modules);

// module_cache.cpp: which of the modules astroid built before a run the run
// may take again; called at the start of every run, in the main process.
void refresh_module_cache(py::handle run_path);
// Records each module's file as astroid reads it (once, at load).
void register_module_records();

// build_failures.cpp: a module that cannot be built or decoded.
void add_message(py::handle self, py::object msgid, py::args args, py::kwargs kwargs);
void check_single_file_item(py::handle self, py::object file);

// Each file binds its own names on the module, in the module's load order.
void bind_linters(py::module_ &m);   // FileItem, ignore_old_style_string_formatting, Linter, CodeLinter
void bind_analysis(py::module_ &m);  // get_python_messages ... check_code
void bind_reporter(py::module_ &m);  // Reporter, create_linter, check_names, get_all_message_codes

}  // namespace engine
