// Settings values STATIC_URL and ROOT_URLCONF, read from the project's
// settings modules without running them.
#include "meta.hpp"

namespace meta {

namespace {

// The node that binds a setting in a settings tree that binds it: the first
// binding in the module's scope, passing over `from ... import *` when the
// module binds the name itself as well.  A star import supplies defaults that
// the module's own assignments override (`from .base import *` then
// `STATIC_URL = ...` in `settings/dev.py`); astroid lists the names a star
// import provides among the module's bindings in line order.
py::object setting_binding(py::handle tree, const py::str &name) {
    py::list bindings = tree.attr("locals")[name];
    for (auto node : bindings) {
        if (!is_astroid(node, "ImportFrom")) return py::reinterpret_borrow<py::object>(node);
        bool star = false;
        for (auto imported : node.attr("names"))
            if (eq(imported[py::int_(0)], "*")) star = true;
        if (!star) return py::reinterpret_borrow<py::object>(node);
    }
    return tree[name];
}

// The STATIC_URL text bound in a settings tree, following one `from ...
// import`, or None.
py::object static_url_of_tree(py::object tree) {
    py::str name("STATIC_URL");
    if (!contains(tree, name)) return py::none();
    py::object node = setting_binding(tree, name);
    if (is_astroid(node, "ImportFrom")) node = node.attr("do_import_module")()[name];
    py::object value = helpers.attr("astroid_node_to_value")(node);
    if (py::isinstance<py::str>(value)) return value;
    return py::none();
}

py::object get_static_url_from_source(py::object source) {
    return static_url_of_tree(build_settings_tree(source));
}

// A settings module parsed under its own dotted name and file, so that its
// relative imports (`from .base import *` in `mysite/settings/dev.py`) resolve
// as they do when Django imports it.  The folded tree is not left in
// astroid's module cache under that name: the module is linted later, from
// its own file.
py::object build_named_settings_tree(py::object source, py::object modname, py::object path) {
    py::dict cache = astroid.attr("MANAGER").attr("astroid_cache");
    py::object previous = cache.attr("get")(modname);
    auto restore = [&]() {
        if (previous.is_none())
            cache.attr("pop")(modname, py::none());
        else
            cache[modname] = previous;
    };
    py::object tree;
    try {
        tree = build_settings_tree(source, modname, path);
    } catch (py::error_already_set &) {
        restore();
        throw;
    }
    restore();
    return tree;
}

py::object get_static_url_setting(py::object project_root, py::object default_) {
    py::object modpaths = get_settings_files(project_root);
    try {
        // Each settings module is located only when the previous one has been
        // read and found wanting.
        while (py::object modpath = next_or_empty(modpaths)) {
            py::object path = locate_module_file(modpath);
            py::object tree = build_named_settings_tree(read_python_source(path), modpath, path);
            py::object value = static_url_of_tree(tree);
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
        py::object value = helpers.attr("astroid_node_to_value")(setting_binding(tree, name));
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
