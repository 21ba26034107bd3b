// The URL configuration checker: its message table and the methods that
// pylint's walk hands each module and each call.
#include "urls.hpp"

namespace urls {

const checkers::MessageTable messages = {
    {"C6001", "non-unique-url-name", "Non unique URL name"},
    {"C6002", "reverse-lazy-misuse", "Using reverse_lazy when reverse would be better",
     {{"Call", "transform_reverse_lazy_to_reverse", "is_misusing_reverse_lazy"}}},
};

namespace {

using checkers::enabled;
using checkers::report;

const pyutil::Import format{"builtins", "format"};

bool is_text(py::handle value) { return PyUnicode_Check(value.ptr()); }

const pyutil::Import NodeNG{"astroid.nodes", "NodeNG"};

// Whether a converted value is, or holds, a syntax-tree node: the toolbox
// hands back the node where it finds no plain value, also inside a list or a
// dict literal.
bool holds_node(py::handle value) {
    if (py::isinstance(value, *NodeNG)) return true;
    if (PyList_Check(value.ptr())) {
        for (py::handle item : value)
            if (holds_node(item)) return true;
    } else if (PyDict_Check(value.ptr())) {
        for (auto item : py::reinterpret_borrow<py::dict>(value))
            if (holds_node(item.first) || holds_node(item.second)) return true;
    }
    return false;
}

// A URL name as it enters the pattern key and the finding: a plain value (a
// text, a number, a list for a list or tuple literal) as converted, keyed by
// its formatted text; a name, call or expression that does not resolve as its
// printed text, which is the same on every run (a node's own text form names
// its memory address).
py::object url_name(py::handle value, py::handle written) {
    if (!holds_node(value)) return py::reinterpret_borrow<py::object>(value);
    return written.attr("as_string")();
}

// The route of a URL call: its first positional argument, or else the last
// `route` or `regex` keyword; an empty object when it has neither.
py::object route_of(py::handle call) {
    py::object to_value = helpers.attr("astroid_node_to_value");
    py::object args = call.attr("args");
    if (pyutil::truthy(args)) return to_value(args[py::int_(0)]);
    py::object route;
    for (py::handle keyword : call.attr("keywords")) {
        py::object arg = keyword.attr("arg");
        if (pyutil::eq(arg, "route") || pyutil::eq(arg, "regex")) route = to_value(keyword.attr("value"));
    }
    return route;
}

// The class names of the route's converters in parameter order, written as
// the interpreter writes a list of texts; an empty object when Django's
// route parser rejects the route.
py::object converter_signature(py::handle route) {
    py::object converters;
    try {
        converters = resolvers.attr("_route_to_regex")(route)[py::int_(1)];
    } catch (py::error_already_set &e) {
        if (!e.matches(resolvers.attr("ImproperlyConfigured"))) throw;
        return py::object();
    }
    py::list names;
    for (py::handle converter : converters.attr("values")())
        names.append(converter.attr("__class__").attr("__name__"));
    return py::repr(names);
}

void check_url_unique(py::handle self, py::handle node) {
    if (!is_url_call(node)) return;
    py::object keywords = node.attr("keywords");
    if (!pyutil::truthy(keywords)) return;
    for (py::handle keyword : keywords) {
        if (!pyutil::eq(keyword.attr("arg"), "name")) continue;
        py::object written = keyword.attr("value");
        py::object value = helpers.attr("astroid_node_to_value")(written);
        if (value.is_none()) return;
        value = url_name(value, written);

        py::object route = route_of(node);
        if (!route || !is_text(route)) return;
        py::object signature = converter_signature(route);
        if (!signature) return;

        py::str key = py::str(format(value, "")) + py::str(":") + py::str(signature);
        py::object seen = self.attr("urls");
        if (pyutil::contains(seen, key)) {
            report(self, "C6001", node, checkers::args({{"name", value}}));
        } else {
            seen.attr("add")(key);
        }
        return;
    }
}

void visit_module(py::handle self, py::handle) {
    self.attr("urls") = py::set();
    self.attr("_urls_module") = py::none();
    self.attr("_url_builders") = py::dict();  // function or class -> whether it builds URL patterns
}

// Whether the module that holds `node` is a URL configuration module: asked
// at the module's first call and kept, with the module, for the rest of its
// walk.
bool urls_module(py::handle self, py::handle node) {
    py::object root = node.attr("root")();
    py::object known = py::getattr(self, "_urls_module", py::none());
    if (known.is_none() || !py::object(known[py::int_(0)]).is(root)) {
        known = py::make_tuple(root, is_urls_module(root));
        self.attr("_urls_module") = known;
    }
    return pyutil::truthy(known[py::int_(1)]);
}

void visit_call(py::handle self, py::handle node) {
    if (enabled(self, "C6001") && urls_module(self, node)) check_url_unique(self, node);
    if (enabled(self, "C6002") && misuses_reverse_lazy(node, self.attr("_url_builders"))) {
        py::object signature = node.attr("as_string")().attr("replace")("reverse_lazy", "");
        report(self, "C6002", node, checkers::args({{"signature", signature}}));
    }
}

}  // namespace

void bind_checker(py::module_ &m) {
    checkers::CheckerClass(m, "urls", messages, "Checks URL configuration modules and calls of reverse_lazy.")
        .method("visit_module", &visit_module, py::arg("node"))
        .method("visit_call", &visit_call, py::arg("node"))
        .method("check_url_unique", &check_url_unique, py::arg("node"))
        .finish();
}

}  // namespace urls
