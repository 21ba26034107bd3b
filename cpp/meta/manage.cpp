// manage.py and the settings module path that it sets as
// DJANGO_SETTINGS_MODULE, read from its syntax tree without running it.
#include "meta.hpp"

#include <memory>
#include <vector>

namespace meta {

namespace {

[[noreturn]] void raise_manage_file_missing() {
    PyErr_SetNone(ManageFileMissingError.get().ptr());
    throw py::error_already_set();
}

// The expression statements that may hold the setdefault call, in the order a
// run of manage.py executes them (setdefault keeps the first value set): the
// module-level ones, in file order, whether written at the top level or
// directly under a top-level if block (the main-module guard); then those
// directly in the bodies of top-level functions, where Django's project
// template has kept the call since 2.2 (`def main(): os.environ.setdefault(...)`).
std::vector<py::object> candidate_statements(py::handle tree) {
    std::vector<py::object> module_level, in_functions;
    auto take_expressions = [](py::handle statements, std::vector<py::object> &found) {
        for (auto inner : statements)
            if (is_astroid(inner, "Expr")) found.push_back(py::reinterpret_borrow<py::object>(inner));
    };
    for (auto statement : tree.attr("body")) {
        if (is_astroid(statement, "Expr"))
            module_level.push_back(py::reinterpret_borrow<py::object>(statement));
        else if (is_astroid(statement, "If"))
            take_expressions(statement.attr("body"), module_level);
        else if (is_astroid(statement, "FunctionDef"))
            take_expressions(statement.attr("body"), in_functions);
    }
    module_level.insert(module_level.end(), in_functions.begin(), in_functions.end());
    return module_level;
}

// The settings module path of `os.environ.setdefault("DJANGO_SETTINGS_MODULE",
// value)`, or an empty object when the statement is another expression or
// its value does not reduce to a text.
py::object settings_modpath_of(py::handle statement) {
    py::list children(statement.attr("value").attr("get_children")());
    if (children.empty() || !is_astroid(children[0], "Attribute")) return py::object();
    if (!eq(children[0].attr("attrname"), py::str("setdefault"))) return py::object();
    if (children.size() < 2) return py::object();
    // A second child without `value` (a name, a call) ends the search with
    // AttributeError, which callers read as "no settings module".
    if (!eq(children[1].attr("value"), py::str("DJANGO_SETTINGS_MODULE"))) return py::object();
    if (children.size() < 3) return py::object();
    py::object value = helpers.attr("astroid_node_to_value")(children[2]);
    // Only a text names a module.  A value that the converter cannot reduce
    // comes back as a node (mezzanine's `settings_module = "%s.settings" %
    // real_project_name(...)` gives the name's AssignName), and callers would
    // hand that node on as if it were a path: the statement is passed over
    // like any other unreadable form, and a later one may still name the module.
    if (!py::isinstance<py::str>(value)) return py::object();
    return value;
}

py::object get_django_project_root(py::object target) {
    try {
        return py::str(get_manage_file(target).attr("parent"));
    } catch (py::error_already_set &e) {
        if (!e.matches(ManageFileMissingError.get().ptr())) throw;
        return target;
    }
}

py::object get_settings_modpath(py::object target) {
    try {
        py::object values = get_settings_modpath_from_manage(get_manage_file(target));
        py::object first = next_or_empty(values);
        return first ? first : py::none();
    } catch (py::error_already_set &e) {
        if (e.matches(ManageFileMissingError.get().ptr()) || e.matches(PyExc_ImportError) ||
            e.matches(PyExc_AttributeError) || e.matches(PyExc_StopIteration))
            return py::none();
        throw;
    }
}

}  // namespace

py::object get_manage_file(py::object target) {
    py::object found = Path(target).attr("rglob")("manage.py");
    py::object first = next_or_empty(found);
    if (!first) raise_manage_file_missing();
    return first;
}

py::object get_settings_modpath_from_manage(py::object manage_path) {
    return pyutil::lazy_generator([manage_path]() -> pyutil::Step {
        py::object source = read_python_source(manage_path);
        py::object tree = build_settings_tree(source);
        auto statements = std::make_shared<std::vector<py::object>>(candidate_statements(tree));
        auto position = std::make_shared<size_t>(0);
        return [statements, position]() -> std::optional<py::object> {
            while (*position < statements->size()) {
                py::object value = settings_modpath_of((*statements)[(*position)++]);
                if (value) return value;
            }
            return std::nullopt;
        };
    });
}

void bind_manage(py::module_ &m) {
    py::object error = pyutil::ClassBuilder(m, "ManageFileMissingError",
                                            py::make_tuple(py::handle(PyExc_OSError)))
                           .finish();
    ManageFileMissingError.bind(error);

    m.def("get_manage_file", &get_manage_file, py::arg("target"),
          "The first manage.py at or below `target`; ManageFileMissingError when there is none.");
    m.def("get_django_project_root", &get_django_project_root, py::arg("target"),
          "The directory holding the project's manage.py, or `target` itself without one.");
    m.def("get_settings_modpath_from_manage", &get_settings_modpath_from_manage,
          py::arg("manage_path"),
          "Lazily yields every settings module path (a text) that manage.py sets: those at the top\n"
          "level and directly under top-level if blocks in file order, then those in top-level\n"
          "functions; a value that does not reduce to a text is passed over.");
    m.def("get_settings_modpath", &get_settings_modpath, py::arg("target"),
          "The project's settings module path (a text), or None.");
}

}  // namespace meta
