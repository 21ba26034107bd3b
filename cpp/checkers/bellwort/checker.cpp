// The model-layout checker: its message table, its options, and one method
// per node kind that pylint's walk hands it.
#include "bellwort.hpp"

namespace bellwort {

const checkers::MessageTable messages = {
    {"C3000", "tall-models", "To many models"},
    {"C3002", "model-method-order", "Wrong method order"},
    {"C3003", "model-common-prefix", "Common application prefix"},
};

namespace {

using checkers::enabled;
using checkers::report;

py::object helper(const char *name) { return helpers.attr(name); }
bool is_model(py::handle node) { return pyutil::truthy(helper("is_model")(node)); }
bool is_model_field(py::handle node) { return pyutil::truthy(helper("is_model_field")(node)); }

// Python's `a < b` and `a >= b`.
bool compare(py::handle a, py::handle b, int op) {
    return pyutil::truthy(pyutil::steal_or_throw(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}
bool lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
bool ge(py::handle a, py::handle b) { return compare(a, b, Py_GE); }

py::object config(py::handle self, const char *name) { return self.attr("linter").attr("config").attr(name); }

py::object standard_members() { return self_module.attr("STANDARD_BELLWORT"); }

void visit_module(py::handle self, py::handle) { self.attr("model_names") = py::list(); }

// A standard member (a method or a nested class of a model) is compared
// with the member directly before it, when that one is a function: a custom
// method, or a standard member that belongs below it, is out of place.
void check_attribute_order(py::handle self, py::handle node) {
    py::object standard = standard_members();
    py::object name = node.attr("name");
    if (!pyutil::contains(standard, name)) return;
    py::object previous = node.attr("previous_sibling")();
    if (!py::isinstance(previous, astroid.attr("FunctionDef"))) return;
    py::object index = standard.attr("index")(name);
    py::object previous_name = previous.attr("name");
    py::dict args = checkers::args({{"before", name}, {"after", previous_name}});
    if (!pyutil::contains(standard, previous_name))
        report(self, "C3002", previous, args);
    else if (lt(index, standard.attr("index")(previous_name)))
        report(self, "C3002", node, args);
}

bool in_model_body(py::handle node) { return is_model(node.attr("parent").attr("frame")(py::arg("future") = true)); }

void visit_classdef(py::handle self, py::handle node) {
    if (is_model(node)) {
        self.attr("model_names").attr("append")(node.attr("name"));
        return;
    }
    if (enabled(self, "C3002") && in_model_body(node)) check_attribute_order(self, node);
}

void visit_functiondef(py::handle self, py::handle node) {
    if (enabled(self, "C3002") && in_model_body(node)) check_attribute_order(self, node);
}

// The first value the lexical lookup of "Meta" from `scope` yields, or an
// empty object when the lookup fails to find one.
py::object lookup_meta(py::handle scope) {
    try {
        return pyutil::next_or_empty(scope.attr("ilookup")("Meta"));
    } catch (py::error_already_set &e) {
        if (!e.matches(astroid.attr("InferenceError"))) throw;
        return py::object();
    }
}

// The first field of a run of fields, placed below the model's Meta.
void visit_call(py::handle self, py::handle node) {
    if (!enabled(self, "C3002")) return;
    if (!is_model(node.attr("frame")(py::arg("future") = true)) || !is_model_field(node)) return;
    py::object previous = node.attr("previous_sibling")();
    if (py::isinstance(previous, astroid.attr("Assign"))) previous = previous.attr("value");
    if (previous.is_none() || is_model_field(previous)) return;
    py::object meta = lookup_meta(node.attr("scope")());
    if (!meta) return;
    // What the lookup finds may carry no line: an unresolved name gives the
    // uninferable marker, a built-in value gives None.  It places nothing.
    py::object line = py::getattr(meta, "lineno", py::none());
    if (!PyLong_Check(line.ptr())) return;
    if (lt(line, node.attr("lineno")))
        report(self, "C3002", node,
               checkers::args({{"before", helper("get_member_name")(node)}, {"after", py::str("Meta")}}));
}

// The longest prefix that at least max-common-model-prefix names share,
// leaving out "base" and "abstract"; None when no prefix but the empty one
// is left.
py::object common_prefix(py::handle self, py::handle names) {
    py::object prefixes = self_module.attr("get_longest_common_prefix")(
        names, config(self, "min_common_model_prefix_length"));
    py::object least = config(self, "max_common_model_prefix");
    py::object chosen;
    for (py::handle key : py::list(prefixes.attr("keys")())) {
        if (lt(prefixes[key], least)) {
            prefixes.attr("__delitem__")(key);
            continue;
        }
        py::object lowered = key.attr("lower")();
        if (pyutil::eq(lowered, "abstract") || pyutil::eq(lowered, "base")) {
            prefixes.attr("__delitem__")(key);
            continue;
        }
        // The first of the longest keys wins.
        if (!chosen || py::len(key) > py::len(chosen)) chosen = py::reinterpret_borrow<py::object>(key);
    }
    if (!chosen || py::len(chosen) == 0) return py::none();
    return checkers::args({{"count", prefixes[chosen]}, {"prefix", chosen}});
}

void leave_module(py::handle self, py::handle node) {
    py::object names = self.attr("model_names");
    py::int_ count(py::len(names));
    if (enabled(self, "C3000")) {
        py::object maximum = config(self, "max_models");
        if (ge(count, maximum))
            report(self, "C3000", node.attr("root")(), checkers::args({{"count", count}, {"maximum", maximum}}));
    }
    if (py::len(names) == 0 || !enabled(self, "C3003")) return;
    py::object args = common_prefix(self, names);
    if (!args.is_none()) report(self, "C3003", node.attr("root")(), args);
}

}  // namespace

void bind_checker(py::module_ &m) {
    checkers::CheckerClass(m, "models", messages, "Checks the layout of Django model modules.")
        .attr("options",
              py::make_tuple(checkers::option("max-models", py::int_(10), "int", "<int>",
                                              "Maximum number of models per module"),
                             checkers::option("min-common-model-prefix-length", py::int_(4), "int", "<int>",
                                              "Minimum length of model prefixes"),
                             checkers::option("max-common-model-prefix", py::int_(4), "int", "<int>",
                                              "Maximum number of models that can have the same prefix")))
        .method("visit_module", &visit_module, py::arg("node"))
        .method("visit_classdef", &visit_classdef, py::arg("node"))
        .method("visit_functiondef", &visit_functiondef, py::arg("node"))
        .method("visit_call", &visit_call, py::arg("node"))
        .method("leave_module", &leave_module, py::arg("node"))
        .method("check_attribute_order", &check_attribute_order, py::arg("node"))
        .finish();
}

}  // namespace bellwort
