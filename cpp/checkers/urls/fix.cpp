// The reverse-lazy fix: a call of `reverse_lazy` that runs neither at import
// time nor while URL patterns are built becomes a call of `reverse`, and
// once per module the module's `from django.urls import` statement is
// repaired: it brings in `reverse` and lets go of `reverse_lazy` once
// nothing refers to it any more.
//
// Every renamed call must refer to Django's `reverse` where it stands, so
// the repair works on a statement that binds at module level, calls take the
// name under which the module imports `reverse` (an alias included), and a
// call is left alone where that name is bound to something else: by the
// module itself (its own `reverse`, or one imported from elsewhere) or by the
// scope around the call.  A module gains `reverse` only when some call is to
// be renamed to it.
#include "urls.hpp"

namespace urls {

namespace {

const pyutil::Import Import{"astroid", "Import"};
const pyutil::Import Call{"astroid", "Call"};
const pyutil::Import extract_node{"astroid.builder", "extract_node"};

constexpr const char *kUrlsModule = "django.urls";
constexpr const char *kReverse = "reverse";
constexpr const char *kReverseLazy = "reverse_lazy";

std::vector<py::object> module_level_imports(py::handle module_node) {
    return checkers::module_level_imports(module_node, kUrlsModule);
}

// The name under which those statements bind Django's `reverse`, or None.
py::object reverse_binding(const std::vector<py::object> &statements) {
    return checkers::imported_as(statements, kReverse);
}

// Whether the module binds `reverse` at module level to something other than
// an import from django.urls: a name of its own, or one imported from
// elsewhere, which importing Django's would replace.
bool binds_other_reverse(py::handle module_node) {
    py::object bindings = module_node.attr("locals").attr("get")(kReverse, py::tuple());
    for (py::handle binding : bindings)
        if (!py::isinstance(binding, *ImportFrom) || !pyutil::eq(binding.attr("modname"), kUrlsModule)) return true;
    return false;
}

// Whether `name` is bound, where the call stands, by a scope other than the
// module (a parameter or local of the function around it, for one).
bool shadowed(py::handle call_node, py::handle name) {
    py::object scope = call_node.attr("func").attr("lookup")(name)[py::int_(0)];
    return !py::isinstance(scope, *Module);
}

// Whether the fix renames this call's callee to `name`.  `known` holds, for
// one module's repair, which functions and classes build URL patterns.
bool renamed(py::handle call_node, py::handle name, py::handle known) {
    return !name.is_none() && misuses_reverse_lazy(call_node, known) && !shadowed(call_node, name);
}

// Whether the fix would rename any call of the module to `name`.
bool renames_any(py::handle module_node, py::handle name, py::handle known) {
    for (py::handle call : module_node.attr("nodes_of_class")(*Call))
        if (renamed(call, name, known)) return true;
    return false;
}

// Whether the module still refers to the bound name `bound` once every call
// that the fix renames to `reverse_name` has been renamed.
bool still_referenced(py::handle module_node, py::handle bound, py::handle reverse_name, py::handle known) {
    for (py::handle name : module_node.attr("nodes_of_class")(*Name)) {
        if (!pyutil::eq(name.attr("name"), bound)) continue;
        py::object parent = name.attr("parent");
        if (py::isinstance(parent, *Call) && py::object(parent.attr("func")).is(name) &&
            renamed(parent, reverse_name, known))
            continue;
        return true;
    }
    return false;
}

// Puts the statement of `import_string` into the module, ahead of its first
// import (after any `from __future__` imports), or at the top when it has
// none.  The body gets a new list rather than an insertion, so that a
// transform visitor walking the old one is not thrown off.
void add_import_statement(py::handle module_node, py::handle import_string) {
    py::object statement = extract_node(import_string);
    py::list body = pyutil::steal_or_throw(PySequence_List(module_node.attr("body").ptr()));
    Py_ssize_t count = static_cast<Py_ssize_t>(py::len(body)), position = 0, first_import = -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::object node = body[i];
        bool from_import = py::isinstance(node, *ImportFrom);
        if (from_import && pyutil::eq(node.attr("modname"), "__future__")) {
            position = i + 1;
            first_import = -1;
        } else if (first_import < 0 && (from_import || py::isinstance(node, *Import))) {
            first_import = i;
        }
    }
    if (first_import >= 0) position = first_import;
    statement.attr("parent") = module_node;
    statement.attr("lineno") = position < count ? py::object(body[position].attr("lineno")) : py::object(py::int_(1));
    statement.attr("col_offset") = 0;
    body.insert(position, statement);
    module_node.attr("body") = body;
    for (py::handle pair : statement.attr("names")) {
        auto [name, alias] = pyutil::unpack_pair(pair);
        module_node.attr("set_local")(pyutil::truthy(alias) ? alias : name, statement);
    }
}

// Takes the pair of `reverse_lazy` out of the statement when nothing refers
// to the name it binds once the fix is done.  The last pair of a statement
// stays: an import of nothing does not parse.
void drop_reverse_lazy(py::handle module_node, py::handle statement, py::handle reverse_name, py::handle known) {
    py::list names = statement.attr("names");
    Py_ssize_t index = 0;
    for (py::handle pair : names) {
        auto [name, alias] = pyutil::unpack_pair(pair);
        if (pyutil::eq(name, kReverseLazy)) {
            py::object bound = pyutil::truthy(alias) ? alias : name;
            if (py::len(names) < 2 || still_referenced(module_node, bound, reverse_name, known)) return;
            if (PySequence_DelItem(names.ptr(), index) < 0) throw py::error_already_set();
            py::list bindings = module_node.attr("locals").attr("get")(bound, py::list());
            if (pyutil::contains(bindings, statement)) bindings.attr("remove")(statement);
            return;
        }
        ++index;
    }
}

void ensure_import(py::object module_node, py::object modname, py::object import_string) {
    py::str marker = py::str("skip_") + py::str(modname);
    if (py::hasattr(module_node, marker)) return;

    std::vector<py::object> statements = module_level_imports(module_node);
    py::object reverse_name = reverse_binding(statements);
    py::str reverse(kReverse);
    py::dict known;  // function or class -> whether it builds URL patterns
    if (reverse_name.is_none() && !binds_other_reverse(module_node) && renames_any(module_node, reverse, known)) {
        if (statements.empty()) {
            add_import_statement(module_node, import_string);
        } else {
            checkers::add_imported_name(module_node, statements.front(), kReverse);
        }
        reverse_name = reverse;
    }
    if (!statements.empty()) {
        py::handle statement = statements.front();
        drop_reverse_lazy(module_node, statement, reverse_name, known);
        if (py::hasattr(module_node, "replace_other_nodes"))
            module_node.attr("replace_other_nodes").attr("append")(statement);
    }
    py::setattr(module_node, marker, py::bool_(true));
}

py::object transform_reverse_lazy_to_reverse(py::object call_node) {
    py::object module_node = call_node.attr("root")();
    self_module.attr("ensure_import")(py::arg("module_node") = module_node, py::arg("modname") = kReverse,
                                      py::arg("import_string") = "from django.urls import reverse");
    py::object new_name = py::str(kReverse);
    if (py::isinstance(call_node.attr("func"), *Name)) {
        new_name = reverse_binding(module_level_imports(module_node));
        if (new_name.is_none() || shadowed(call_node, new_name)) return call_node;
    }
    helpers.attr("set_function_name")(py::arg("node") = call_node, py::arg("new_name") = new_name);
    return call_node;
}

}  // namespace

void bind_fix(py::module_ &m) {
    m.def("transform_reverse_lazy_to_reverse", &transform_reverse_lazy_to_reverse, py::arg("call_node"),
          "Fix of C6002: the call of reverse_lazy becomes a call of reverse, and the module's import\n"
          "of django.urls is repaired once.");
    m.def("ensure_import", &ensure_import, py::arg("module_node"), py::arg("modname"), py::arg("import_string"),
          "Repairs the module's import of django.urls once: reverse is brought in and reverse_lazy let\n"
          "go of when nothing refers to it any more; marks the module with skip_<modname>.");
}

}  // namespace urls
