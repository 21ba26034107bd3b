// Settings values STATIC_URL and ROOT_URLCONF, read from the project's
// settings modules without running them.
#include "meta.hpp"

namespace meta {

namespace {

// The settings files (on disk) of the project's settings module paths, each
// located only when the previous one has been read.
py::object get_paths(py::object project_root) {
    return pyutil::lazy_generator([project_root]() -> pyutil::Step {
        py::object modpaths = get_settings_files(project_root);
        return [modpaths]() -> std::optional<py::object> {
            py::object modpath = next_or_empty(modpaths);
            if (!modpath) return std::nullopt;
            return locate_module_file(modpath);
        };
    });
}

py::object get_static_url_from_source(py::object source) {
    py::object tree = build_settings_tree(source);
    py::str name("STATIC_URL");
    if (!contains(tree, name)) return py::none();
    py::object node = tree[name];
    if (is_astroid(node, "ImportFrom")) node = node.attr("do_import_module")()[name];
    py::object value = helpers.attr("astroid_node_to_value")(node);
    if (py::isinstance<py::str>(value)) return value;
    return py::none();
}

py::object get_static_url_setting(py::object project_root, py::object default_) {
    py::object paths = get_paths(project_root);
    try {
        while (py::object path = next_or_empty(paths)) {
            py::object value = get_static_url_from_source(read_python_source(path));
            if (pyutil::truthy(value)) return value;
        }
    } catch (py::error_already_set &e) {
        if (!pyutil::is_exception_family(e)) throw;
        logger.attr("exception")("Failed to get STATIC_URL from settings.",
                                         py::arg("exc_info") = exception_object(e));
    }
    return default_;
}

py::object get_root_urlconf_from_source(py::object source, py::object path) {
    py::object tree = build_settings_tree(source, py::str("settings"), path);
    py::str name("ROOT_URLCONF");
    if (!contains(tree, name)) return py::none();
    try {
        py::object value = helpers.attr("astroid_node_to_value")(tree[name]);
        // Only a text names a URL configuration; a binding that does not
        // reduce to one (an import, a call) is no answer.
        if (py::isinstance<py::str>(value)) return value;
        return py::none();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return py::none();
    }
}

py::object get_root_urlconf(py::object settings_files) {
    py::str name("ROOT_URLCONF");
    for (auto modpath : settings_files) {
        py::object path = locate_module_file(modpath);
        py::object source = read_python_source(path);
        if (!pyutil::truthy(source) || !contains(source, name)) continue;
        py::object value = get_root_urlconf_from_source(source, path);
        if (pyutil::truthy(value)) return value;
    }
    return py::none();
}

}  // namespace

void bind_settings_values(py::module_ &m) {
    m.def("get_static_url_setting", &get_static_url_setting, py::arg("project_root"),
          py::arg("default") = py::str("/static/"),
          "The project's STATIC_URL, or `default` when no settings file gives one.");
    m.def("get_static_url_from_source", &get_static_url_from_source, py::arg("source"),
          "The STATIC_URL text of one settings source, or None.");
    m.def("get_root_urlconf", &get_root_urlconf, py::arg("settings_files"),
          "The first ROOT_URLCONF found in the given settings modules, or None.");
    m.def("get_root_urlconf_from_source", &get_root_urlconf_from_source, py::arg("source"),
          py::arg("path"), "The ROOT_URLCONF text of one settings source, or None.");
}

}  // namespace meta
