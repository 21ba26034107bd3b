// Settings files: the dotted paths of the modules beside (and below) the
// project's settings module whose names contain "settings", then the settings
// module itself and the other modules of its settings package.
#include "meta.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace meta {

namespace {

// The first settings module path that manage.py names and astroid can
// locate, with the file that holds it.
struct NamedSettingsModule {
    py::object modpath;
    py::object file;
};

std::optional<NamedSettingsModule> locate_named_settings_module(py::object manage_path) {
    py::object modpaths = get_settings_modpath_from_manage(manage_path);
    while (py::object modpath = next_or_empty(modpaths)) {
        py::object file = locate_module_file(modpath);
        if (pyutil::truthy(file)) return NamedSettingsModule{modpath, file};
    }
    return std::nullopt;
}

// A lazy "*.py" walk under the directory of the first settings module that
// astroid can locate, or an empty list.
py::object get_settings_paths_from_manage(py::object manage_path) {
    std::optional<NamedSettingsModule> named = locate_named_settings_module(manage_path);
    if (!named) return py::list();
    return Path(named->file).attr("parent").attr("rglob")("*.py");
}

// The files that hold the settings beside those whose names contain
// "settings": the named module itself (`mysite.settings.dev`), and, when it
// lies in a settings package (a package directory whose name contains
// "settings"), the package's other modules that hold anything (`base.py`,
// `production.py`, a non-empty `__init__.py`), by name.  Only the package's
// own modules count, not those of its subpackages.
std::vector<py::object> named_settings_package_files(const NamedSettingsModule &named) {
    py::object file = Path(named.file);
    std::vector<py::object> files{file};
    py::object directory = file.attr("parent");
    // A module at the top of the module search path lies in no package.
    bool in_package = eq(file.attr("name"), "__init__.py") || contains(named.modpath, py::str("."));
    if (!in_package || !contains(directory.attr("name"), py::str("settings"))) return files;
    py::list modules = builtins.attr("sorted")(directory.attr("glob")("*.py"));
    for (auto module : modules) {
        if (eq(module, file) || !pyutil::truthy(module.attr("is_file")())) continue;
        if (!eq(module.attr("stat")().attr("st_size"), py::int_(0)))
            files.push_back(py::reinterpret_borrow<py::object>(module));
    }
    return files;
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
        std::optional<NamedSettingsModule> named;
        try {
            manage_path = get_manage_file(target);
            named = locate_named_settings_module(manage_path);
            candidates = py::iter(named ? Path(named->file).attr("parent").attr("rglob")("*.py")
                                        : py::object(py::list()));
        } catch (py::error_already_set &e) {
            if (!is_setup_error(e)) throw;
            return []() -> std::optional<py::object> { return std::nullopt; };
        }
        // The files whose names contain "settings", in walk order; then the
        // named module and its settings package, each file once.
        struct Walk {
            py::object candidates;
            std::vector<py::object> package_files;
            size_t next_package_file = 0;
            bool package_files_listed = false;
            py::set yielded_files;
        };
        auto walk = std::make_shared<Walk>(Walk{candidates, {}, 0, false, py::set()});
        return [manage_path, named, walk]() -> std::optional<py::object> {
            py::str word("settings");
            auto settings_file = [&](py::object path) -> py::object {
                walk->yielded_files.add(path.attr("resolve")());
                py::object modpath = get_settings_modpath_relative_to_manage_path(path, manage_path);
                // A package's own module is named after the package.
                if (eq(path.attr("name"), "__init__.py"))
                    modpath = modpath.attr("rsplit")(".", 1)[py::int_(0)];
                return modpath;
            };
            while (py::object path = next_or_empty(walk->candidates)) {
                if (!contains(path.attr("name"), word)) continue;
                if (!is_importable_python_file(path)) continue;
                return settings_file(path);
            }
            if (!named) return std::nullopt;
            if (!walk->package_files_listed) {
                walk->package_files = named_settings_package_files(*named);
                walk->package_files_listed = true;
            }
            while (walk->next_package_file < walk->package_files.size()) {
                py::object path = walk->package_files[walk->next_package_file++];
                if (contains(walk->yielded_files, path.attr("resolve")())) continue;
                if (!is_importable_python_file(path)) continue;
                return settings_file(path);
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
