// The migration checker: its message table and one method per node kind that
// pylint's walk hands it.
#include "migrations.hpp"

namespace migrations {

const checkers::MessageTable messages = {
    {"C8000", "migration-model-import", "Detects importing model in migration"},
    {"C8001", "missing-reverse-migration", "Detects if migration has no backwards",
     {{"Call", "add_reverse_code", "is_missing_reverse"}}},
};

namespace {

using checkers::enabled;
using checkers::report;

const pyutil::Import ClassDef{"astroid.nodes", "ClassDef"};
// Raised when astroid cannot build the module an import names: not found
// (its AstroidImportError) or not parsable (its AstroidSyntaxError).
const pyutil::Import AstroidBuildingError{"astroid.exceptions", "AstroidBuildingError"};

// Per-module state, on the checker:
//   imported_model_names  the model classes of the modules the migration
//                         imports from, in walk order, repeats kept
//   _migration_module     the module the state belongs to
//   _is_migration         whether it is a migration: None until first asked
//                         (the test walks the module's classes, and a module
//                         without the nodes the checks look at never needs it)

void start_module(py::handle self, py::handle module) {
    self.attr("imported_model_names") = py::list();
    self.attr("_migration_module") = module;
    self.attr("_is_migration") = py::none();
}

// Whether the module that holds `node` is a migration, asked once per module.
// A checker driven without a module visit starts the state of the module it
// meets.
bool in_migration(py::handle self, py::handle node) {
    py::object module = node.attr("root")();
    if (!py::getattr(self, "_migration_module", py::none()).is(module)) start_module(self, module);
    py::object known = self.attr("_is_migration");
    if (known.is_none()) {
        known = py::bool_(pyutil::truthy(helpers.attr("is_migration_file")(module)));
        self.attr("_is_migration") = known;
    }
    return known.ptr() == Py_True;
}

// The first value that inference of `expr` yields, or an empty object when it
// yields none or raises: a receiver that cannot be resolved gives no finding.
py::object first_inferred(py::handle expr) {
    try {
        return pyutil::next_or_empty(py::iter(expr.attr("infer")()));
    } catch (py::error_already_set &e) {
        if (!pyutil::is_exception_family(e)) throw;
        return py::object();
    }
}

// What a finding calls the forwards code: the first positional argument, else
// the whole `code=` keyword, else (a call that names neither) the printed
// argument list, empty when there is none.
py::object forwards_name(py::handle call) {
    py::object args = call.attr("args");
    if (!args.is_none() && pyutil::truthy(args)) return args[py::int_(0)].attr("as_string")();
    py::object keywords = call.attr("keywords");
    if (keywords.is_none()) return py::str("");
    if (py::object code = checkers::find_keyword(call, "code")) return code.attr("as_string")();
    py::list printed;
    for (py::handle keyword : keywords) printed.append(keyword.attr("as_string")());
    return py::str(", ").attr("join")(printed);
}

void visit_module(py::handle self, py::handle node) { start_module(self, node); }

// Collects every model class of the module the statement imports from,
// whatever names it imports.  A module that cannot be found or cannot be
// parsed adds nothing.
void visit_importfrom(py::handle self, py::handle node) {
    if (!enabled(self, "C8000") || !in_migration(self, node)) return;
    py::object module;
    try {
        module = node.attr("do_import_module")();
    } catch (py::error_already_set &e) {
        if (!pyutil::matches_any(e, {PyExc_ImportError, *AstroidBuildingError})) throw;
        return;
    }
    py::object names = self.attr("imported_model_names");
    py::object is_model = helpers.attr("is_model");
    for (py::handle child : module.attr("nodes_of_class")(*ClassDef))
        if (pyutil::truthy(is_model(child))) names.attr("append")(child);
}

// `M.objects`, where M is one of the very class nodes collected above.
void visit_attribute(py::handle self, py::handle node) {
    if (!enabled(self, "C8000") || !pyutil::eq(node.attr("attrname"), "objects") || !in_migration(self, node)) return;
    py::object names = self.attr("imported_model_names");
    if (!pyutil::truthy(names)) return;
    py::object model = first_inferred(node.attr("expr"));
    if (!model || !pyutil::contains(names, model)) return;
    report(self, "C8000", node, checkers::args({{"name", model.attr("name")}}));
}

void visit_call(py::handle self, py::handle node) {
    if (!enabled(self, "C8001")) return;
    if (!pyutil::truthy(reverse_missing_in_call(node)) || !in_migration(self, node)) return;
    report(self, "C8001", node, checkers::args({{"forwards_name", forwards_name(node)}}));
}

}  // namespace

void bind_checker(py::module_ &m) {
    checkers::CheckerClass(m, "migrations", messages, "Checks Django migration modules.")
        .method("visit_module", &visit_module, py::arg("node"))
        .method("visit_importfrom", &visit_importfrom, py::arg("node"))
        .method("visit_attribute", &visit_attribute, py::arg("node"))
        .method("visit_call", &visit_call, py::arg("node"))
        .finish();
}

}  // namespace migrations
