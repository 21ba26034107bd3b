// Shared declarations of the checker module: the lint engine.
#pragma once

#include "pyutil/pyutil.hpp"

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

// Each file binds its own names on the module, in the module's load order.
void bind_linters(py::module_ &m);   // FileItem, ignore_old_style_string_formatting, Linter, CodeLinter
void bind_analysis(py::module_ &m);  // get_python_messages ... check_code
void bind_reporter(py::module_ &m);  // Reporter, create_linter, check_names, get_all_message_codes

}  // namespace engine
