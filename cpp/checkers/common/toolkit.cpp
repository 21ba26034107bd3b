#include "toolkit.hpp"

#include <cstring>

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
        if (statement.attr("parent").ptr() != module_node.ptr()) continue;
        for (py::handle pair : statement.attr("names")) {
            auto [imported, alias] = pyutil::unpack_pair(pair);
            if (pyutil::eq(imported, current) && !pyutil::truthy(alias)) return statement;
        }
        if (!first) first = statement;
    }
    return first;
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
    this->doc(doc);
    attr("__implements__", py::reinterpret_borrow<py::object>(*IAstroidChecker));
    attr("name", name);
    attr("msgs", message_entries(table));
}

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
    for (const Message &row : table) codes_.emplace_back(row.code, enabled(self, row.code));
}

bool EnabledCodes::operator()(const char *code) const {
    for (const auto &[known, on] : codes_)
        if (std::strcmp(known, code) == 0) return on;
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

py::object add_keyword(py::handle call, const char *arg, py::handle value) {
    py::object keyword = astroid.attr("Keyword")(py::arg("arg") = arg, py::arg("lineno") = call.attr("lineno"),
                                                 py::arg("parent") = call);
    keyword.attr("value") = new_const(value, keyword);
    helpers.attr("add_to_keywords")(py::arg("keywords") = ensure_keywords(call), py::arg("keyword") = keyword);
    return keyword;
}

py::object set_keyword(py::handle call, const char *arg, py::handle value) {
    py::object keyword = find_keyword(call, arg);
    if (!keyword) return add_keyword(call, arg, value);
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
    if (py::isinstance(func, astroid.attr("Name"))) {
        // What `lookup` does, without its cache: that would keep answering
        // "unbound" once the import below binds the name.
        py::tuple found = func.attr("scope")().attr("scope_lookup")(func, new_name);
        if (!pyutil::truthy(found[1])) {
            py::object statement = home ? home_import(call.attr("root")(), func.attr("name"), home) : py::object();
            if (!statement) return false;
            add_imported_name(statement.attr("parent"), statement, new_name);
        }
    }
    try {
        helpers.attr("set_function_name")(py::arg("node") = call, py::arg("new_name") = new_name);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_NotImplementedError)) throw;
        return false;
    }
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
            if (pyutil::eq(imported, "*")) return py::str(name);
            if (pyutil::eq(imported, name)) return pyutil::truthy(alias) ? alias : py::str(name);
        }
    }
    return py::none();
}

void add_imported_name(py::handle module_node, py::handle statement, const char *name) {
    py::list names = pyutil::steal_or_throw(PySequence_List(statement.attr("names").ptr()));
    names.append(py::make_tuple(name, py::none()));
    py::object key = py::cpp_function([](py::handle pair) {
        auto [imported, alias] = pyutil::unpack_pair(pair);
        return py::make_tuple(imported, pyutil::truthy(alias) ? alias : py::str(""));
    });
    statement.attr("names") = sorted_(names, py::arg("key") = key);
    module_node.attr("set_local")(name, statement);
}

}  // namespace checkers
