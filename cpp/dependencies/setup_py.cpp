// The last resort of version resolution: every string constant of the
// project's setup.py, read as a one-line requirement.  The file is parsed,
// never run.
#include "dependencies.hpp"

namespace dependencies {

namespace {

pyutil::Import astroid_syntax_error{"astroid", "AstroidSyntaxError"};

// The setup.py source, or None when it is no readable Python: a coding cookie
// that names no codec (SyntaxError) or no text codec (LookupError), bytes that
// do not decode, text that does not parse (a Python 2 file, say).
py::object parse_setup_py(py::handle path) {
    py::object source;
    try {
        source = read_python_source(path);
    } catch (py::error_already_set &e) {
        if (!matches_any(e, {PyExc_SyntaxError, PyExc_UnicodeDecodeError, PyExc_LookupError})) throw;
        return py::none();
    }
    try {
        return global("astroid").attr("parse")(source);
    } catch (py::error_already_set &e) {
        if (!matches_any(e, {PyExc_SyntaxError, PyExc_RecursionError, astroid_syntax_error.get().ptr()})) throw;
        return py::none();
    }
}

py::object resolve_django_version_via_setup_py(py::object project_root_path) {
    py::object path = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(project_root_path.ptr(), py::str("setup.py").ptr()));
    if (!path) throw py::error_already_set();
    if (!pyutil::truthy(path.attr("is_file")())) return py::none();

    py::object module = parse_setup_py(path);
    if (module.is_none()) return py::none();

    py::object line_parser = global("RequirementsTXTLineParser");
    for (py::handle node : module.attr("nodes_of_class")(global("astroid").attr("Const"))) {
        py::object value = node.attr("value");
        if (!PyUnicode_Check(value.ptr())) continue;
        py::object text = value.attr("strip")();
        if (!pyutil::truthy(text)) continue;
        py::object dependency;
        try {
            dependency = line_parser.attr("parse")(text);
        } catch (py::error_already_set &e) {
            // Not a requirement the parser can read: a string ending in a
            // backslash (a Windows path) makes it raise RuntimeError, several
            // lines ValueError.
            if (!pyutil::is_exception_family(e)) throw;
            continue;
        }
        if (!pyutil::truthy(dependency)) continue;
        py::object record = global("get_django_version_from_dependency")(py::arg("dependency") = dependency,
                                                                         py::arg("file_type") = "setup.py");
        if (pyutil::truthy(record)) return record;
    }
    return py::none();
}

}  // namespace

void bind_setup_py(py::module_ &m) {
    m.def("resolve_django_version_via_setup_py", &resolve_django_version_via_setup_py, py::arg("project_root_path"),
          "The record of the first string constant of setup.py that is a requirement on a known Django "
          "release, or None.");
}

}  // namespace dependencies
