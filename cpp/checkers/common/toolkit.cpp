/*
 * Turns a checker module's message table into the Python objects pylint works with, and edits
 * astroid trees in place for the fixes. The binding functions walk the table to build the code
 * constants, the message dictionary and the function that registers transforms on a visitor. The
 * keyword editors share one lookup, so setting, adding and removing agree on which keyword they
 * mean. Renaming a callee is the longest path: it finds the qualified name of the wanted class,
 * tests candidate callees by inference, and edits the call or an import only once a way to reach
 * that class is found.
 */
#include "toolkit.hpp"

#include <cstring>
#include <map>
#include <string>

namespace checkers {

namespace {

const pyutil::Import BaseChecker{"pylint.checkers", "BaseChecker"};
const pyutil::Import IAstroidChecker{"pylint.interfaces", "IAstroidChecker"};
const pyutil::Import sorted_{"builtins", "sorted"};
const pyutil::Import list_{"builtins", "list"};

// The predicate registered for a fix: the module function itself, or a
// function that asks it about one child of the node.
py::object registered_predicate(py::handle module, const Fix &fix) {
    py::object predicate = module.attr(fix.predicate);
    if (!fix.field) return predicate;
    // The returned function outlives this call. It holds its own reference to the predicate but
    // only a bare pointer to the field name, so that text must live as long as the visitor; the
    // string literals of a message table do.
    const char *field = fix.field;
    return py::cpp_function([predicate, field](py::handle node) { return predicate(node.attr(field)); },
                            py::arg("node"));
}

// The module's top-level `from <home> import` statement that imports
// `current` (without an alias), else its first; an empty object when the
// module has none.
py::object home_import(py::handle module_node, py::handle current, const char *home) {
    py::object first;
    for (const py::object &statement : module_level_imports(module_node, home)) {
        // module_level_imports also yields statements nested in module-level if or try blocks. A
        // name added to one of those would be bound only when that block runs, so only direct
        // children of the module qualify.
        if (statement.attr("parent").ptr() != module_node.ptr()) continue;
        for (py::handle pair : statement.attr("names")) {
            auto [imported, alias] = pyutil::unpack_pair(pair);
            // With `from m import A as B` the callee reads `B`, so an aliased entry for `A` is not
            // the statement that bound a callee written `A`.
            if (pyutil::eq(imported, current) && !pyutil::truthy(alias)) return statement;
        }
        if (!first) first = statement;
    }
    return first;
}

// The qualified name of the class that module `home` offers as `name` (its
// own, or one it imports), found once per process; empty when it cannot be
// inferred.
std::string home_class_name(const char *home, const char *name) {
    // Only successes are stored. A home module or name that could not be inferred is tried again
    // on the next call, which costs time but lets a later attempt succeed.
    static std::map<std::string, std::string> found;  // "home:name" -> qualified name
    std::string key = std::string(home) + ":" + name;
    if (auto known = found.find(key); known != found.end()) return known->second;
    py::object value;
    try {
        py::object module = astroid.attr("MANAGER").attr("ast_from_module_name")(home);
        value = pyutil::next_or_empty(pyutil::steal_or_throw(PyObject_GetIter(module.attr("igetattr")(name).ptr())));
    } catch (py::error_already_set &e) {
        // An astroid failure means the class cannot be determined and becomes the empty answer;
        // every other Python exception goes on to the caller.
        if (!e.matches(astroid.attr("AstroidError"))) throw;
        return std::string();
    }
    if (!value || !py::isinstance(value, astroid.attr("ClassDef"))) return std::string();
    // The right side of the assignment is evaluated first, so a throwing `qname` leaves no empty
    // entry behind in the map.
    return found[key] = py::str(value.attr("qname")()).cast<std::string>();
}

// Whether `expression`, made to stand as the callee of `call` (its parent),
// infers to the class named `qualified`.
bool resolves_to(py::handle expression, const std::string &qualified) {
    // safe_infer gives None when inference fails or is ambiguous. None is no ClassDef, so doubt
    // counts as not resolving.
    py::object value = safe_infer(expression);
    return py::isinstance(value, astroid.attr("ClassDef")) && pyutil::eq(value.attr("qname")(), py::str(qualified));
}

// A new name node `name` at the place of the callee of `call`.
py::object callee_name(py::handle call, py::handle name, py::handle parent) {
    py::handle func = call.attr("func");
    return astroid.attr("Name")(py::arg("name") = name, py::arg("lineno") = func.attr("lineno"),
                                py::arg("col_offset") = func.attr("col_offset"), py::arg("parent") = parent);
}

// A new attribute node `<receiver>.<name>` at the place of the callee of
// `call`; given no receiver, a new name node `module_name` is made for it.
// A receiver given is the callee's own, asked about only: it keeps its
// parent.
py::object callee_attribute(py::handle call, const char *name, py::handle receiver, py::handle module_name = py::handle()) {
    py::handle func = call.attr("func");
    // The attribute is created before its receiver because a new receiver needs it as parent;
    // postinit then joins the two. The call's own `func` is not touched here.
    py::object attribute =
        astroid.attr("Attribute")(py::arg("attrname") = name, py::arg("lineno") = func.attr("lineno"),
                                  py::arg("col_offset") = func.attr("col_offset"), py::arg("parent") = call);
    attribute.attr("postinit")(receiver ? py::reinterpret_borrow<py::object>(receiver)
                                        : callee_name(call, module_name, attribute));
    return attribute;
}

// The callee `<module>.<name>` for `call`, where the module binds `home` at
// module level under a name (`from django.db import models`, `import
// django.db.models as m`) that reaches the call and through which `name` is
// the class named `qualified`; an empty object when it binds none.
py::object callee_through_home(py::handle call, const char *home, const char *name, const std::string &qualified) {
    std::string dotted(home);
    // For `django.db.models` this gives package `django.db` and last part `models`, the two halves
    // of `from django.db import models`. A home without a dot has an empty package and is its own
    // last part.
    std::size_t dot = dotted.rfind('.');
    py::str package(dot == std::string::npos ? std::string() : dotted.substr(0, dot));
    py::str last(dot == std::string::npos ? dotted : dotted.substr(dot + 1));
    py::object ImportFrom = astroid.attr("ImportFrom"), Import = astroid.attr("Import");
    for (auto [bound, bindings] : py::dict(call.attr("root")().attr("locals"))) {
        bool binds_home = false;
        for (py::handle binding : bindings) {
            bool from_package = py::isinstance(binding, ImportFrom) && pyutil::eq(binding.attr("modname"), package);
            if (!from_package && !py::isinstance(binding, Import)) continue;
            for (py::handle pair : binding.attr("names")) {
                auto [imported, alias] = pyutil::unpack_pair(pair);
                py::object as = pyutil::truthy(alias) ? alias : imported;
                // `import django.db.models as m` matches under the local `m`. A plain `import
                // django.db.models` binds only `django`, which differs from the dotted name, so it
                // is passed over.
                if (pyutil::eq(as, bound) && pyutil::eq(imported, from_package ? last : py::str(home)))
                    binds_home = true;
            }
        }
        if (!binds_home) continue;
        py::object callee = callee_attribute(call, name, py::handle(), bound);
        // The trial callee has the call as parent, so its lookup starts at the call. A local
        // variable that shadows the module's name makes this test fail, and the next binding is
        // tried.
        if (resolves_to(callee, qualified)) return callee;
    }
    return py::object();
}

}  // namespace

void bind_codes(py::module_ &m, const MessageTable &table) {
    pyutil::ClassBuilder codes(m, "Codes");
    for (const Message &message : table) codes.attr(message.code, py::str(message.code));
    codes.finish();
}

py::dict message_entries(const MessageTable &table) {
    py::dict msgs;
    py::object context_string = helpers.attr("context_string");
    for (const Message &message : table)
        msgs[py::str(message.code)] = py::make_tuple(context_string(), message.symbol, message.description);
    return msgs;
}

void bind_fix_registry(py::module_ &m, const pyutil::Import &self_module, const MessageTable &table,
                       CodeOrder order) {
    m.def(
        "build_transformer_visitor",
        [&self_module, &table, order](py::object message_ids) {
            py::object codes_given = order == CodeOrder::Sorted ? sorted_(message_ids) : list_(message_ids);
            py::object visitor = helpers.attr("NodeTransformVisitor")();
            py::handle module = *self_module;
            py::object codes = module.attr("Codes");
            for (py::handle code : codes_given) {
                for (const Message &message : table) {
                    // Rows without fixes, such as C2001 in the larkspur table, are skipped before
                    // any comparison. A code listed twice in the request registers its fixes
                    // twice.
                    if (message.fixes.empty() || !pyutil::eq(code, codes.attr(message.code))) continue;
                    for (const Fix &fix : message.fixes)
                        visitor.attr("register_transform")(astroid.attr(fix.node_class), module.attr(fix.transform),
                                                           registered_predicate(module, fix));
                }
            }
            return visitor;
        },
        py::arg("message_ids"), "A transform visitor applying this module's fixes of the given message codes.");
}

CheckerClass::CheckerClass(py::module_ m, const char *name, const MessageTable &table, const char *doc)
    : pyutil::ClassBuilder(std::move(m), "Checker", py::make_tuple(*BaseChecker)) {
    // The parameter hides the base class method of the same name, hence the explicit `this`.
    this->doc(doc);
    attr("__implements__", py::reinterpret_borrow<py::object>(*IAstroidChecker));
    attr("name", name);
    attr("msgs", message_entries(table));
}

// pylint exposes an option under its name with dashes turned into underscores: `max-larkspur` is
// read as `config.max_larkspur`.
py::tuple option(const char *name, py::object fallback, const char *type, const char *metavar,
                 const char *help) {
    py::dict settings;
    settings["default"] = std::move(fallback);
    settings["type"] = type;
    settings["metavar"] = metavar;
    settings["help"] = help;
    return py::make_tuple(name, settings);
}

bool enabled(py::handle self, const char *code) {
    return pyutil::truthy(self.attr("linter").attr("is_message_enabled")(code));
}

EnabledCodes::EnabledCodes(py::handle self, const MessageTable &table) {
    codes_.reserve(table.size());
    // The code pointers are stored, not their text, so the table must outlive this object.
    for (const Message &row : table) codes_.emplace_back(row.code, enabled(self, row.code));
}

bool EnabledCodes::operator()(const char *code) const {
    for (const auto &[known, on] : codes_)
        if (std::strcmp(known, code) == 0) return on;
    // A code that the table lacks counts as off, just like every code of a default-constructed
    // object.
    return false;
}

void report(py::handle self, const char *code, py::handle node, py::handle args) {
    self.attr("add_message")(code, py::arg("node") = node, py::arg("args") = args);
}

py::dict args(std::initializer_list<std::pair<const char *, py::object>> items) {
    py::dict result;
    for (const auto &[key, value] : items) result[key] = value;
    return result;
}

// --- fix editors ---------------------------------------------------------------

py::object new_const(py::handle value, py::handle parent) {
    py::object node = helpers.attr("const_factory")(value);
    node.attr("parent") = parent;
    return node;
}

// The attribute is read again after the assignment so that the caller gets the list the call node
// holds, and appending to it changes the call.
py::object ensure_keywords(py::handle call) {
    if (call.attr("keywords").is_none()) call.attr("keywords") = py::list();
    return call.attr("keywords");
}

py::object find_keyword(py::handle call, const char *arg) {
    py::object keywords = call.attr("keywords");
    if (keywords.is_none()) return py::object();
    for (py::handle keyword : keywords)
        if (pyutil::eq(keyword.attr("arg"), arg)) return py::reinterpret_borrow<py::object>(keyword);
    return py::object();
}

py::object add_keyword(py::handle call, const char *arg, py::handle value, PassedArguments &passed) {
    // Both tests are needed: may_set also holds when the call already writes the keyword, which is
    // fine for setting a value but would produce a duplicate here.
    if (find_keyword(call, arg) || !passed.may_set(arg)) return py::object();
    py::object keyword = astroid.attr("Keyword")(py::arg("arg") = arg, py::arg("lineno") = call.attr("lineno"),
                                                 py::arg("parent") = call);
    // The value is built and linked before the keyword joins the call, so an error while making
    // the constant leaves the call's arguments as they were.
    keyword.attr("value") = new_const(value, keyword);
    helpers.attr("add_to_keywords")(py::arg("keywords") = ensure_keywords(call), py::arg("keyword") = keyword);
    return keyword;
}

py::object set_keyword(py::handle call, const char *arg, py::handle value, PassedArguments &passed) {
    py::object keyword = find_keyword(call, arg);
    // `passed` is consulted only when the keyword is missing; replacing the value of a written one
    // cannot pass it twice.
    if (!keyword) return add_keyword(call, arg, value, passed);
    keyword.attr("value") = new_const(value, keyword);
    return keyword;
}

bool remove_keyword(py::handle call, const char *arg) {
    py::object keyword = find_keyword(call, arg);
    if (!keyword) return false;
    call.attr("keywords").attr("remove")(keyword);
    return true;
}

bool rename_callee(py::handle call, const char *new_name, const char *home) {
    py::object func = call.attr("func");
    bool bare = py::isinstance(func, astroid.attr("Name"));
    if (!bare && !py::isinstance(func, astroid.attr("Attribute"))) return false;
    // This is settled before any edit, so an unknown class leaves both the call and the imports
    // alone.
    std::string qualified = home_class_name(home, new_name);
    if (qualified.empty()) return false;
    py::str name(new_name);
    bool resolves;
    if (bare) {
        // What `lookup` does, without its cache: that would keep answering
        // "unbound" once the import below binds the name.
        py::tuple found = func.attr("scope")().attr("scope_lookup")(func, name);
        // scope_lookup returns the scope and the statements that bind the name there; an empty
        // second item means nothing binds it.
        if (!pyutil::truthy(found[1])) {
            // The search uses the callee's present name. For `NullBooleanField` becoming
            // `BooleanField`, `from django.db.models import NullBooleanField` is chosen and ends
            // up importing both names.
            py::object statement = home_import(call.attr("root")(), func.attr("name"), home);
            if (!statement) return false;
            add_imported_name(statement.attr("parent"), statement, new_name);
            resolves = true;
        } else {
            // The trial name node hangs from the call, so it is looked up in the call's own scope
            // chain, without changing the call.
            resolves = resolves_to(callee_name(call, name, call), qualified);
        }
    } else {
        resolves = resolves_to(callee_attribute(call, new_name, func.attr("expr")), qualified);
    }
    if (!resolves) {
        // The new name means something else where the call stands: the
        // class is reached through the home module, or the call stays.
        py::object callee = callee_through_home(call, home, new_name, qualified);
        if (!callee) return false;
        // The callee was created with this call as its parent, so assigning it is enough to
        // complete the link.
        call.attr("func") = callee;
        return true;
    }
    helpers.attr("set_function_name")(py::arg("node") = call, py::arg("new_name") = name);
    return true;
}

// --- import repair ---------------------------------------------------------------

std::vector<py::object> module_level_imports(py::handle module_node, const char *modname) {
    std::vector<py::object> found;
    // FunctionDef derives from Lambda: neither functions nor classes bind at
    // module level.
    py::tuple nested = py::make_tuple(astroid.attr("Lambda"), astroid.attr("ClassDef"));
    for (py::handle statement : module_node.attr("nodes_of_class")(astroid.attr("ImportFrom"), nested))
        if (pyutil::eq(statement.attr("modname"), modname))
            found.push_back(py::reinterpret_borrow<py::object>(statement));
    return found;
}

py::object imported_as(const std::vector<py::object> &statements, const char *name) {
    for (const py::object &statement : statements) {
        for (py::handle pair : statement.attr("names")) {
            auto [imported, alias] = pyutil::unpack_pair(pair);
            // Entries are tried in order and the first match wins, so a star import ahead of
            // `import A as B` answers `A`, not `B`.
            if (pyutil::eq(imported, "*")) return py::str(name);
            if (pyutil::eq(imported, name)) return pyutil::truthy(alias) ? alias : py::str(name);
        }
    }
    return py::none();
}

void add_imported_name(py::handle module_node, py::handle statement, const char *name) {
    // The names are copied into a new list, and the statement gets a sorted one. Nothing checks
    // whether the name is already there; rename_callee calls this only for an unbound name.
    py::list names = pyutil::steal_or_throw(PySequence_List(statement.attr("names").ptr()));
    names.append(py::make_tuple(name, py::none()));
    // Python cannot order None against text, so a missing alias is compared as an empty string:
    // `A` sorts before `A as B`. The stored pairs keep their None.
    py::object key = py::cpp_function([](py::handle pair) {
        auto [imported, alias] = pyutil::unpack_pair(pair);
        return py::make_tuple(imported, pyutil::truthy(alias) ? alias : py::str(""));
    });
    statement.attr("names") = sorted_(names, py::arg("key") = key);
    // Astroid resolves names through the module's locals, not by rereading statements. Without
    // this entry the added name would still look unbound to later lookups.
    module_node.attr("set_local")(name, statement);
}

}  // namespace checkers
