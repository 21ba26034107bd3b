// The module questions: is this a URL configuration module, and is this call
// of `reverse_lazy` one that `reverse` would serve?
#include "urls.hpp"

#include "checkers/common/nodes.hpp"

namespace urls {

namespace {

using checkers::nodes::AnnAssign;
using checkers::nodes::Assign;
using checkers::nodes::Attribute;
using checkers::nodes::BoolOp;
using checkers::nodes::Call;
using checkers::nodes::ClassDef;
using checkers::nodes::GeneratorExp;
using checkers::nodes::IfExp;
using checkers::nodes::Keyword;
using checkers::nodes::NamedExpr;
using checkers::nodes::Return;
using checkers::nodes::Starred;

// Whether `node` is the body of a lambda or one of a function's statements.
bool in_body(py::handle function, py::handle node) {
    py::object body = function.attr("body");
    if (!py::isinstance<py::list>(body)) return body.is(node);
    for (py::handle statement : body)
        if (statement.is(node)) return true;
    return false;
}

// Whether `node`, reached from `child`, is the iterable of the first `for` of
// the generator expression: the only part evaluated where the expression
// stands.
bool first_iterable(py::handle generator, py::handle child, py::handle grandchild) {
    py::object first = generator.attr("generators")[py::int_(0)];
    return first.is(child) && py::object(first.attr("iter")).is(grandchild);
}

// Whether the callee is the bare name `reverse_lazy`.
bool calls_reverse_lazy(py::handle call_node) {
    py::object func = call_node.attr("func");
    if (py::isinstance(func, *Name)) return pyutil::eq(func.attr("name"), "reverse_lazy");
    // An attribute prints as `<expr>.<name>`, never as the bare name; other
    // callees are rare enough to be printed and compared.
    if (py::isinstance(func, *Attribute)) return false;
    return pyutil::eq(func.attr("as_string")(), "reverse_lazy");
}

// Whether the call runs when its module is imported: at module level, in a
// class body, a list, set or dict comprehension, a decorator, a default value
// or an annotation met on the way up, but not in a function or lambda body or
// a generator expression's deferred part.
bool runs_at_import(py::handle node) {
    py::object grandchild = py::none();
    py::object child = py::reinterpret_borrow<py::object>(node);
    py::object parent = child.attr("parent");
    while (!parent.is_none()) {
        if (py::isinstance(parent, *Module)) return true;
        // A function's body runs when it is called; its decorators, default
        // values and annotations when it is defined.
        if (py::isinstance(parent, *Lambda) && in_body(parent, child)) return false;
        if (py::isinstance(parent, *GeneratorExp) && !first_iterable(parent, child, grandchild)) return false;
        grandchild = std::move(child);
        child = std::move(parent);
        parent = child.attr("parent");
    }
    return false;
}

// Whether a call of `path`, `re_path` or `url` stands anywhere inside `scope`;
// kept in `known` (scope -> answer) when that is a dict.
bool builds_url_patterns(py::handle scope, py::handle known) {
    bool memo = !known.is_none();
    if (memo && pyutil::contains(known, scope)) return pyutil::truthy(known[scope]);
    bool builds = false;
    for (py::handle call : scope.attr("nodes_of_class")(*Call)) {
        if (is_url_call(call)) {
            builds = true;
            break;
        }
    }
    if (memo) known[scope] = py::bool_(builds);
    return builds;
}

// How many assignments `hands_on_own_function` follows through names before
// it gives up: enough for `wrapped = wraps(view)(inner); return wrapped`,
// and an end to names bound to each other in a circle.
constexpr int kAssignmentDepth = 4;

bool hands_on_own_function(py::handle function, py::handle value, int depth);

// Whether the name `name`, read in `function`, is bound there to a nested
// def, or by an assignment to a value that hands on such a function.
bool names_own_function(py::handle function, py::handle name, int depth) {
    auto [scope, bindings] = pyutil::unpack_pair(name.attr("lookup")(name.attr("name")));
    if (!scope.is(function)) return false;
    for (py::handle binding : bindings) {
        if (py::isinstance(binding, *Lambda)) return true;  // a nested def
        py::object statement = binding.attr("parent");
        bool assigned = py::isinstance(statement, *Assign) || py::isinstance(statement, *AnnAssign) ||
                        py::isinstance(statement, *NamedExpr);
        if (!assigned || depth <= 0) continue;
        py::object assigned_value = statement.attr("value");
        if (!assigned_value.is_none() && hands_on_own_function(function, assigned_value, depth - 1)) return true;
    }
    return false;
}

// Whether `value`, an expression of `function`, is a function that
// `function` defines (a lambda, a name of a nested def or of a lambda), a
// call given one as an argument (`user_passes_test(check)`,
// `wraps(view)(inner)`), or a choice between such values.  Which calls hand
// a function back cannot be told from the call, so any call given one is
// taken as such; only a function given directly counts, not one inside
// another argument's expression (`render(request, page, {"names":
// sorted(names, key=...)})`).
bool hands_on_own_function(py::handle function, py::handle value, int depth) {
    if (py::isinstance(value, *Lambda)) return true;
    if (py::isinstance(value, *Name)) return names_own_function(function, value, depth);
    if (py::isinstance(value, *Starred) || py::isinstance(value, *Keyword))
        return hands_on_own_function(function, value.attr("value"), depth);
    if (py::isinstance(value, *IfExp))
        return hands_on_own_function(function, value.attr("body"), depth) ||
               hands_on_own_function(function, value.attr("orelse"), depth);
    auto any_of = [&](py::handle parts) {
        if (!parts.is_none())
            for (py::handle part : parts)
                if (hands_on_own_function(function, part, depth)) return true;
        return false;
    };
    if (py::isinstance(value, *BoolOp)) return any_of(value.attr("values"));
    if (py::isinstance(value, *Call)) return any_of(value.attr("args")) || any_of(value.attr("keywords"));
    return false;
}

// Whether `function` is a decorator factory: it returns a function or lambda
// it defines, or passes one on in its return value
// (`return user_passes_test(check, login_url=url)`), so that what it
// computes is kept for later.  A lambda's value is its body; a function's
// values are those of its own return statements, not the returns of the
// functions nested in it.  A nested function that is only called inside the
// body, or handed to a call whose value is not handed back
// (`names = sorted(names, key=lambda name: ...)`), does not make a factory.
bool is_decorator_factory(py::handle function) {
    py::object body = function.attr("body");
    if (!py::isinstance<py::list>(body)) return hands_on_own_function(function, body, kAssignmentDepth);
    for (py::handle statement : function.attr("nodes_of_class")(*Return, py::arg("skip_klass") = *Lambda)) {
        py::object value = statement.attr("value");
        if (!value.is_none() && hands_on_own_function(function, value, kAssignmentDepth)) return true;
    }
    return false;
}

// Whether `function` is a method that runs while an instance of its class is
// made: `__init__` (or another method of instance making), or a method that
// the class's `__init__` calls on `self`.  Objects are made in class bodies
// and at module level too (a form's widgets and fields), so such a method
// may run at import, while the URL configuration loads.
bool runs_while_instance_is_made(py::handle function) {
    py::object owner = function.attr("parent");
    if (!py::isinstance(owner, *ClassDef)) return false;
    py::object name = function.attr("name");
    for (const char *maker : {"__init__", "__new__", "__init_subclass__", "__set_name__", "__post_init__"})
        if (pyutil::eq(name, maker)) return true;
    py::object locals = owner.attr("locals");
    if (!pyutil::contains(locals, py::str("__init__"))) return false;
    for (py::handle init : locals[py::str("__init__")]) {
        if (!py::isinstance(init, *Lambda)) continue;
        for (py::handle call : init.attr("nodes_of_class")(*Call)) {
            py::object func = call.attr("func");
            if (!py::isinstance(func, *Attribute) || !pyutil::eq(func.attr("attrname"), name)) continue;
            py::object receiver = func.attr("expr");
            if (py::isinstance(receiver, *Name) && pyutil::eq(receiver.attr("name"), "self")) return true;
        }
    }
    return false;
}

// Whether the call may run while Django builds the URL patterns, where
// `reverse` cannot resolve anything yet (the URL configuration is still being
// imported) and the lazy form is what works: inside the arguments of a URL
// call; in a function, or a method of a class, that builds URL patterns (the
// class's other methods are what its URL builder calls); in a decorator
// factory, which keeps the value for later in the function it hands back
// (decorators run where a view is defined, at import); in a method that runs
// while an instance of its class is made.  Which functions run while the
// patterns are built cannot be told in general, so these forms are all taken
// as such.
bool may_run_while_urls_load(py::handle node, py::handle known) {
    bool innermost = true;
    py::object child = py::reinterpret_borrow<py::object>(node);
    py::object parent = child.attr("parent");
    while (!parent.is_none() && !py::isinstance(parent, *Module)) {
        if (py::isinstance(parent, *Call)) {
            if (is_url_call(parent) && !py::object(parent.attr("func")).is(child)) return true;
        } else if (py::isinstance(parent, *Lambda)) {
            // A function's decorators and defaults run where it is defined,
            // in the scope around it; only its body is its own.
            if (in_body(parent, child)) {
                if (builds_url_patterns(parent, known)) return true;
                if (innermost && (is_decorator_factory(parent) || runs_while_instance_is_made(parent))) return true;
                innermost = false;
            }
        } else if (py::isinstance(parent, *ClassDef)) {
            if (builds_url_patterns(parent, known)) return true;
        }
        child = std::move(parent);
        parent = child.attr("parent");
    }
    return false;
}

}  // namespace

bool is_url_call(py::handle call_node) {
    py::object func = call_node.attr("func");
    if (!py::isinstance(func, *Name)) return false;
    py::object callee = func.attr("name");
    return pyutil::eq(callee, "path") || pyutil::eq(callee, "re_path") || pyutil::eq(callee, "url");
}

py::object is_urls_module(py::handle module_node) {
    if (!pyutil::contains(module_node, py::str("urlpatterns"))) return py::bool_(false);
    for (py::handle statement : module_node.attr("nodes_of_class")(*ImportFrom)) {
        py::object modname = statement.attr("modname");
        const char *wanted = pyutil::eq(modname, "django.urls")        ? "path"
                             : pyutil::eq(modname, "django.conf.urls") ? "url"
                                                                       : nullptr;
        if (!wanted) continue;
        // The first statement of either module decides.
        for (py::handle pair : statement.attr("names"))
            if (pyutil::eq(pyutil::unpack_pair(pair).first, wanted)) return py::bool_(true);
        return py::bool_(false);
    }
    return py::bool_(false);
}

bool misuses_reverse_lazy(py::handle call_node, py::handle known) {
    return calls_reverse_lazy(call_node) && !runs_at_import(call_node) && !may_run_while_urls_load(call_node, known);
}

py::object is_misusing_reverse_lazy(py::handle call_node) { return py::bool_(misuses_reverse_lazy(call_node)); }

void bind_predicates(py::module_ &m) {
    m.def(
        "is_urls_module", [](py::object module_node) { return is_urls_module(module_node); },
        py::arg("module_node"),
        "Whether the module binds urlpatterns and its first URL import brings in path (django.urls)\n"
        "or url (django.conf.urls).");
    m.def(
        "is_misusing_reverse_lazy", [](py::object call_node) { return is_misusing_reverse_lazy(call_node); },
        py::arg("call_node"),
        "Whether the call is a call of reverse_lazy that does not run when its module is imported\n"
        "nor, as far as can be told, while URL patterns are built, where reverse serves.");
}

}  // namespace urls
