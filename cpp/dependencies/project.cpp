// Whether a directory holds a Django project.
#include "dependencies.hpp"

namespace dependencies {

namespace {

py::bool_ is_django_node(py::object node) {
    py::object ast = global("ast");
    py::object import_cls = ast.attr("Import"), import_from_cls = ast.attr("ImportFrom");
    py::str django("django");
    for (py::handle child : ast.attr("iter_child_nodes")(node)) {
        if (py::isinstance(child, import_cls)) {
            for (py::handle alias : child.attr("names"))
                if (py::object(alias.attr("name")).equal(django)) return py::bool_(true);
        } else if (py::isinstance(child, import_from_cls)) {
            py::object module = child.attr("module");
            if (!module.is_none() &&
                (pyutil::truthy(module.attr("startswith")("django.")) || module.equal(django)))
                return py::bool_(true);
        }
    }
    return py::bool_(false);
}

// The module node of one Python file, or None when the entry is no regular
// file (a directory named *.py holds no source of its own, a pipe would wait
// for a writer) or cannot be read, decoded or parsed.
py::object parse_python_file(py::handle path) {
    try {
        if (!pyutil::truthy(path.attr("is_file")())) return py::none();
        return global("ast").attr("parse")(read_python_source(path), path);
    } catch (py::error_already_set &e) {
        // OSError: no access; ValueError: undecodable (UnicodeDecodeError) or
        // a null character; SyntaxError: no Python (or a cookie naming no
        // codec); LookupError: a cookie naming a codec that is no text codec;
        // RecursionError: nested too deeply for the parser.
        if (!matches_any(e, {PyExc_OSError, PyExc_ValueError, PyExc_SyntaxError, PyExc_LookupError,
                             PyExc_RecursionError}))
            throw;
        return py::none();
    }
}

py::bool_ is_django_repository(py::object project_root) {
    py::object meta = global("meta");
    try {
        meta.attr("get_manage_file")(project_root);
        return py::bool_(true);
    } catch (py::error_already_set &e) {
        if (!e.matches(meta.attr("ManageFileMissingError"))) throw;
    }

    if (pyutil::truthy(global("resolve_django_version")(project_root))) return py::bool_(true);

    for (py::handle entry : global("Path")(project_root).attr("rglob")("*.py")) {
        py::object module = parse_python_file(entry);
        if (!module.is_none() && pyutil::truthy(global("is_django_node")(module))) return py::bool_(true);
    }
    return py::bool_(false);
}

}  // namespace

void bind_project(py::module_ &m) {
    m.def("is_django_node", &is_django_node, py::arg("node"),
          "Whether the top-level statements of the ast node `node` import Django.");
    m.def("is_django_repository", &is_django_repository, py::arg("project_root"),
          "Whether the directory `project_root` holds a Django project: a manage.py anywhere below it, a "
          "Django requirement in its dependency files, or a Python file that imports Django at its top level.");
}

}  // namespace dependencies
