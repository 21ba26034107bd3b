// Code style: line length and target versions from the project's
// [tool.black] table, read with black's own table reader.
#include "meta.hpp"

namespace meta {

namespace {

// The settings travel through a fake click context: black's reader stores the table in the
// context's `default_map`, and the style is picked from there. With no pyproject.toml found, the
// map stays empty and both settings take their fallbacks.
py::dict get_code_style(py::object lookup_path) {
    py::object context = FakeContext();
    py::object path = find_pyproject_toml(lookup_path);
    if (!path.is_none()) {
        try {
            black.attr("read_pyproject_toml")(py::arg("ctx") = context,
                                              py::arg("param") = FakeParameter(),
                                              py::arg("value") = path);
        } catch (py::error_already_set &e) {
            // black reports a file it cannot read as click's FileError; the
            // style then falls back on black's defaults.
            if (!e.matches(click.attr("FileError").ptr())) throw;
        }
    }
    // Fetched only after the reader has run, because black may assign a new dict to the context
    // instead of filling the existing one.
    py::object default_map = context.attr("default_map");
    py::str line_length_key("line_length"), target_version_key("target_version");
    py::object line_length = contains(default_map, line_length_key)
                                 ? py::object(default_map[line_length_key])
                                 : black.attr("DEFAULT_LINE_LENGTH");
    py::object names;
    // The py36 fallback applies only when the key is absent; an empty list in the table stays
    // empty.
    if (contains(default_map, target_version_key)) {
        names = default_map[target_version_key];
    } else {
        py::list defaults;
        defaults.append(py::str("py36"));
        names = defaults;
    }
    py::object target_version = black.attr("TargetVersion");
    py::list target_versions;
    // Enum members are looked up by upper-case name: "py36" becomes TargetVersion["PY36"]. An
    // unknown name raises KeyError to the caller.
    for (auto name : names) target_versions.append(target_version[name.attr("upper")()]);

    py::dict style;
    // black's reader turns scalar settings into strings, so a configured 100 can arrive as "100"
    // and is converted back to an int here.
    style["line_length"] = py::int_(line_length);
    style["target_versions"] = target_versions;
    return style;
}

}  // namespace

void bind_code_style(py::module_ &m) {
    // This `__init__` does not call click's own, so `default_map` is the only attribute it sets on
    // an instance.
    py::object context_class =
        pyutil::ClassBuilder(m, "FakeContext", py::make_tuple(click.attr("Context")))
            .doc("A fake click Context for when calling functions that need it.")
            .method("__init__", [](py::object self) { self.attr("default_map") = py::dict(); })
            .finish();
    py::object parameter_class =
        pyutil::ClassBuilder(m, "FakeParameter", py::make_tuple(click.attr("Parameter")))
            .doc("A fake click Parameter for when calling functions that need it.")
            .method("__init__", [](py::object) {})
            .finish();
    // get_code_style creates its context and parameter through these two handles, so they must be
    // bound before it is called.
    FakeContext.bind(context_class);
    FakeParameter.bind(parameter_class);

    m.def("get_code_style", &get_code_style, py::arg("lookup_path"),
          "The project's code style: black's line length and target versions from the "
          "[tool.black] table of pyproject.toml in `lookup_path`.");
}

}  // namespace meta
