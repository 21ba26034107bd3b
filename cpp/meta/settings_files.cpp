// Settings files: the dotted paths of the modules beside (and below) the
// project's settings module whose names contain "settings".
#include "meta.hpp"

namespace meta {

namespace {

// A lazy "*.py" walk under the directory of the first settings module that
// astroid can locate, or an empty list.
py::object get_settings_paths_from_manage(py::object manage_path) {
    py::object modpaths = get_settings_modpath_from_manage(manage_path);
    while (py::object modpath = next_or_empty(modpaths)) {
        py::object file = locate_module_file(modpath);
        if (pyutil::truthy(file)) return Path(file).attr("parent").attr("rglob")("*.py");
    }
    return py::list();
}

py::object get_settings_modpath_relative_to_manage_path(py::object settings_path,
                                                        py::object manage_path) {
    py::object joined = py::object(manage_path.attr("parent")) / settings_path;
    return helpers.attr("module_path_from_file")(py::str(joined));
}

bool is_setup_error(const py::error_already_set &e) {
    return e.matches(ManageFileMissingError.get().ptr()) || e.matches(PyExc_ImportError) ||
           e.matches(PyExc_AttributeError);
}

}  // namespace

bool is_importable_python_file(py::object path) {
    if (pyutil::truthy(path.attr("is_absolute")())) {
        try {
            path = path.attr("relative_to")(os.attr("getcwd")());
        } catch (py::error_already_set &e) {
            // A file outside the working directory (the project root) is not
            // a module of the project.
            if (!e.matches(PyExc_ValueError)) throw;
            return false;
        }
    }
    if (!eq(path.attr("suffix"), py::str(".py"))) return false;
    if (!eq(path.attr("name").attr("count")("."), py::int_(1))) return false;
    py::str text(path);
    return !contains(text, py::str("{")) && !contains(text, py::str("-"));
}

py::object get_settings_files(py::object target) {
    return pyutil::lazy_generator([target]() -> pyutil::Step {
        py::object manage_path, candidates;
        try {
            manage_path = get_manage_file(target);
            candidates = py::iter(get_settings_paths_from_manage(manage_path));
        } catch (py::error_already_set &e) {
            if (!is_setup_error(e)) throw;
            return []() -> std::optional<py::object> { return std::nullopt; };
        }
        return [manage_path, candidates]() -> std::optional<py::object> {
            py::str word("settings");
            while (py::object path = next_or_empty(candidates)) {
                if (!contains(path.attr("name"), word)) continue;
                if (!is_importable_python_file(path)) continue;
                return get_settings_modpath_relative_to_manage_path(path, manage_path);
            }
            return std::nullopt;
        };
    });
}

void bind_settings_files(py::module_ &m) {
    m.def("get_settings_files", &get_settings_files, py::arg("target"),
          "Lazily yields the dotted paths of the project's settings files.");
    m.def("get_settings_paths_from_manage", &get_settings_paths_from_manage,
          py::arg("manage_path"),
          "The .py files under the directory of the settings module that manage.py names.");
    m.def("is_importable_python_file", &is_importable_python_file, py::arg("path"),
          "Whether the path names a Python file that can be imported as a module of the project.");
    m.def("get_settings_modpath_relative_to_manage_path",
          &get_settings_modpath_relative_to_manage_path, py::arg("settings_path"),
          py::arg("manage_path"),
          "The dotted module path of a settings file, placed beside manage.py when relative.");
}

}  // namespace meta
