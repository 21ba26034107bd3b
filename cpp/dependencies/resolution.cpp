// Django version resolution: the first requirement on Django, in the
// project's dependency files, that admits one of the known Django releases.
#include "dependencies.hpp"

namespace dependencies {

namespace {

pyutil::Import open_builtin{"builtins", "open"};
pyutil::Import grammar_error{"pyparsing", "ParseBaseException"};

// Patch releases tried for every known release line: X.Y.0 .. X.Y.29.
constexpr int kPatchReleases = 30;

bool text_contains(py::handle text, const char *marker) {
    int found = PySequence_Contains(text.ptr(), py::str(marker).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// `text` up to the first occurrence of `marker`; `text` itself without one.
py::object cut_before(py::object text, const char *marker) {
    auto at = text.attr("find")(marker).cast<Py_ssize_t>();
    if (at < 0) return text;
    return text[py::slice(0, at, 1)];
}

// The requirement as written, without what follows it on its line: a comment
// (" #"), the continuation of a requirement spread over several lines and pip
// options such as --hash.
py::object requirement_text(py::object line) {
    py::object text = cut_before(std::move(line), " #");
    if (text_contains(text, "\\")) text = cut_before(text, text_contains(text, " \\") ? " \\" : "\\");
    return cut_before(text, " --");
}

py::object resolve_django_version(py::object project_root) {
    py::object project_root_path = global("Path")(project_root);
    py::object record = global("resolve_django_version_via_dparse")(project_root_path);
    if (pyutil::truthy(record)) return record;
    record = global("resolve_django_version_via_setup_py")(project_root_path);
    if (pyutil::truthy(record)) return record;
    return py::none();
}

py::object resolve_django_version_via_dparse(py::object project_root_path) {
    for (py::handle file_type : global("dparse_file_types")) {
        py::object path = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(project_root_path.ptr(), file_type.ptr()));
        if (!path) throw py::error_already_set();
        // Only regular files: a directory (or a pipe) of that name holds no requirements.
        if (!pyutil::truthy(path.attr("is_file")())) continue;
        py::object content =
            read_and_close(open_builtin(path, "r", py::arg("encoding") = "utf8", py::arg("errors") = "ignore"));
        py::object parsed;
        try {
            parsed = global("parse")(content, py::arg("file_type") = file_type);
        } catch (py::error_already_set &e) {
            // A file dparse cannot make sense of yields no requirement; the
            // search goes on with the next file.
            if (!pyutil::is_exception_family(e)) throw;
            continue;
        }
        for (py::handle dependency : parsed.attr("dependencies")) {
            py::object record = global("get_django_version_from_dependency")(
                py::arg("dependency") = dependency, py::arg("file_type") = file_type);
            if (pyutil::truthy(record)) return record;
        }
    }
    return py::none();
}

}  // namespace

py::object get_django_version_from_dependency(py::object dependency, py::object file_type) {
    if (!dependency.attr("name").attr("lower")().equal(py::str("django"))) return py::none();

    py::object contains = dependency.attr("specs").attr("contains");
    py::object version = py::none();
    for (py::handle known : py::tuple(global("versions"))) {
        py::str release(known);
        for (int patch = 0; patch < kPatchReleases && version.is_none(); ++patch) {
            auto candidate = py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%U.%d", release.ptr(), patch));
            if (!candidate) throw py::error_already_set();
            if (pyutil::truthy(contains(candidate))) version = py::reinterpret_borrow<py::object>(known);
        }
        if (!version.is_none()) break;
    }
    if (version.is_none()) return py::none();

    py::object specs;
    try {
        specs = global("REQUIREMENT").attr("parseString")(requirement_text(dependency.attr("line"))).attr("specifier");
    } catch (py::error_already_set &e) {
        // Whatever else the line holds (a comment after a tab, options the
        // cuts do not know), dparse has already read the specifier.
        if (!e.matches(grammar_error.get())) throw;
        specs = py::str(dependency.attr("specs"));
    }

    py::dict record;
    record["path"] = file_type;
    record["version"] = version;
    record["specs"] = specs;
    return std::move(record);
}

void bind_resolution(py::module_ &m) {
    m.def("resolve_django_version", &resolve_django_version, py::arg("project_root"),
          "The DjangoVersionRecord of the project at `project_root`, or None.");
    m.def("resolve_django_version_via_dparse", &resolve_django_version_via_dparse, py::arg("project_root_path"),
          "The record of the first dparse dependency file under the project root that yields one, or None.");
    m.def("get_django_version_from_dependency", &get_django_version_from_dependency, py::arg("dependency"),
          py::arg("file_type"),
          "The record of one dependency when it is Django and admits a known release, else None.");
}

}  // namespace dependencies
