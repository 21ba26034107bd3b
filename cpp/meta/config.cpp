// Project configuration: the [tool.quillon] table of the project's
// pyproject.toml, reduced to the lint configuration.
#include "meta.hpp"

namespace meta {

namespace {

// Key normalisation of the configuration table: "--" dropped anywhere, then
// every remaining "-" read as "_".
py::object normalise_key(py::handle key) {
    return key.attr("replace")("--", "").attr("replace")("-", "_");
}

// `mapping.get(key, {})`, insisting on a table: a `tool` or `quillon` entry
// that is a string or a number cannot be read as configuration.
py::object table_entry(py::handle mapping, const char *key, py::handle path) {
    py::object value = mapping.attr("get")(key, py::dict());
    if (!PyDict_Check(value.ptr())) {
        py::str message = py::str("{}: the entry \"{}\" of the configuration is not a table")
                              .format(path, key);
        pyutil::raise(py::handle(PyExc_TypeError), message);
    }
    return value;
}

// A failure of the TOML reader on a file that could be opened and read: the
// bytes are not UTF-8, are not TOML, or the reader fails on them otherwise.
struct ReaderFailure {
    py::error_already_set error;
};

// The document of a TOML file, read as pip and black read pyproject.toml: the
// file opened in binary mode and handed to the standard library's TOML 1.0
// reader.  Errors of opening or reading the file go to the caller; any other
// failure of the reader (bytes that are not UTF-8, text that is not TOML,
// nesting too deep for it) is thrown as a ReaderFailure.
py::object load_toml_document(py::handle path) {
    py::object file = builtins.attr("open")(path, "rb");
    py::object document;
    try {
        document = tomllib.attr("load")(file);
    } catch (py::error_already_set &e) {
        file.attr("close")();
        if (e.matches(PyExc_OSError) || !pyutil::is_exception_family(e)) throw;
        throw ReaderFailure{std::move(e)};
    }
    file.attr("close")();
    return document;
}

// The normalised [tool.quillon] table; reader failures as ReaderFailure.
py::dict quillon_table(py::object path_config) {
    py::object document = load_toml_document(path_config);
    py::object tool = table_entry(document, "tool", path_config);
    py::object table = table_entry(tool, "quillon", path_config);
    py::dict config;
    for (auto item : py::reinterpret_borrow<py::dict>(table)) config[normalise_key(item.first)] = item.second;
    return config;
}

}  // namespace

py::object find_pyproject_toml(py::object project_root) {
    py::object path = Path(project_root) / py::str("pyproject.toml");
    if (pyutil::truthy(path.attr("is_file")())) return py::str(path);
    return py::none();
}

py::dict parse_pyproject_toml(py::object path_config) {
    try {
        return quillon_table(path_config);
    } catch (ReaderFailure &failure) {
        throw failure.error;
    }
}

py::dict get_toml_config(py::object project_root) {
    py::object path = find_pyproject_toml(project_root);
    if (!pyutil::truthy(path)) return py::dict();
    py::dict table;
    try {
        table = quillon_table(path);
    } catch (ReaderFailure &failure) {
        logger.attr("exception")("Failed to parse toml config file.",
                                 py::arg("exc_info") = exception_object(failure.error));
        return py::dict();
    }
    py::dict config;
    for (const char *name : {"disable", "enable", "ignore", "directories"}) {
        py::str key(name);
        if (table.contains(key)) config[key] = table[key];
    }
    return config;
}

void bind_config(py::module_ &m) {
    m.def("parse_pyproject_toml", &parse_pyproject_toml, py::arg("path_config"),
          "The normalised [tool.quillon] table of a pyproject.toml file (every key kept).");
    m.def("find_pyproject_toml", &find_pyproject_toml, py::arg("project_root"),
          "The path of pyproject.toml in the project root itself, or None.");
    m.def("get_toml_config", &get_toml_config, py::arg("project_root"),
          "The project's lint configuration: the keys disable, enable, ignore and directories "
          "of its [tool.quillon] table.");
}

}  // namespace meta
