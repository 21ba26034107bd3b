// The query-set checker: its message table and one method per node kind that
// pylint's walk hands it.  It keeps no state: every visit asks the module's
// predicates afresh.
#include "sorrel.hpp"

namespace sorrel {

// Reports wasteful Django query-set use in calls, attributes, comparisons, if tests and unary
// operands. Each visit asks whether its code is enabled before it runs a predicate, because the
// predicates infer types; a truthy answer leads to a report whose arguments are read from the
// matched node. The table below names fixes and predicates as strings, and these must match the
// names bound in fixes.cpp and predicates.cpp. The module setup also passes this table on to
// register the codes and the fix registry.
const checkers::MessageTable messages = {
    {"C9000", "queryset-length", "Detects using len(queryset) instead of queryset.count()",
     {{"Call", "transform_queryset_length", "is_queryset_length"}}},
    {"C9001", "indirect-foreign-key", "Traversting foo.bar.pk instead of using foo.bar_pk",
     {{"Attribute", "transform_indirect_fk_lookup", "is_indirect_fk_lookup"}}},
    {"C9002", "count-instead-exists", "Using count() where exists() could be better",
     {{"Compare", "transform_queryset_exists_compare", "is_inefficient_queryset_exists"},
      {"UnaryOp", "transform_queryset_exists_count_unaryop", "is_queryset_count", "operand"},
      {"If", "transform_queryset_exists_count_if", "is_queryset_count", "test"}}},
    {"C9003", "truthy-instead-exists", "Using truthy/falsey check on queryset when exists could be better",
     {{"UnaryOp", "transform_queryset_exists_naked_unaryop", "is_queryset", "operand"},
      {"If", "transform_queryset_exists_naked_if", "is_queryset", "test"}}},
};

namespace {

using checkers::enabled;
using checkers::report;

// The text is printed from the syntax tree, so its spacing and quoting may differ from the checked
// source.
py::dict queryset_args(py::handle expression) {
    return checkers::args({{"queryset", expression.attr("as_string")()}});
}

void visit_call(py::handle self, py::handle node) {
    if (!enabled(self, "C9000")) return;
    if (pyutil::truthy(is_queryset_length(node)))
        report(self, "C9000", node, checkers::args({{"foo", py::str("bar")}}));
}

void visit_attribute(py::handle self, py::handle node) {
    if (!enabled(self, "C9001")) return;
    if (!pyutil::truthy(is_indirect_fk_lookup(node))) return;
    // The predicate answers true only when expr is itself an attribute, so both steps down exist.
    // For book.author.pk the message gets me=book, related_name=author, pk_attribute=pk; for
    // get_book().author.pk the owner has no name and me falls back to "model".
    py::object related = node.attr("expr");
    py::object owner = related.attr("expr");
    py::object me = py::hasattr(owner, "name") ? owner.attr("name") : py::str("model");
    report(self, "C9001", node,
           checkers::args({{"me", me}, {"related_name", related.attr("attrname")}, {"pk_attribute", node.attr("attrname")}}));
}

void visit_compare(py::handle self, py::handle node) {
    if (!enabled(self, "C9002")) return;
    if (pyutil::truthy(is_inefficient_queryset_exists(node))) {
        report(self, "C9002", node.attr("statement")(py::arg("future") = true),
               queryset_args(node.attr("left").attr("func").attr("expr")));
    } else if (pyutil::truthy(is_queryset_length_exists(node))) {
        // In len(q) > 0 the query set is the first argument, whereas in q.count() > 0 it is the
        // receiver of the method, so the two branches read it from different places. The inner
        // len(q) also gets its own C9000 from visit_call when that code is enabled.
        py::object left = node.attr("left");
        report(self, "C9002", node.attr("statement")(py::arg("future") = true),
               queryset_args(left.attr("args")[py::int_(0)]));
    }
}

// The truth-value use of `value` by `node` (an if statement's test, a unary
// operation's operand): a count gives C9002, a query set itself C9003.
void check_truth_value(py::handle self, py::handle node, py::handle value) {
    bool count_wanted = enabled(self, "C9002"), naked_wanted = enabled(self, "C9003");
    if (!count_wanted && !naked_wanted) return;
    // A matched count ends the check even with C9002 disabled, since its number is no query set
    // and C9003 cannot apply.
    if (pyutil::truthy(is_queryset_count(value))) {
        if (count_wanted) report(self, "C9002", node, queryset_args(value.attr("func").attr("expr")));
        return;
    }
    if (naked_wanted && pyutil::truthy(is_queryset(value))) report(self, "C9003", node, queryset_args(value));
}

void visit_if(py::handle self, py::handle node) { check_truth_value(self, node, node.attr("test")); }

// Any unary operator is reported alike.
void visit_unaryop(py::handle self, py::handle node) { check_truth_value(self, node, node.attr("operand")); }

}  // namespace

// Pylint finds these methods by name, visit_ plus the node class in lower case, so a misspelt name
// would simply not be called.
void bind_checker(py::module_ &m) {
    checkers::CheckerClass(m, "sorrel", messages, "Checks for wasteful use of Django query sets.")
        .method("visit_call", &visit_call, py::arg("node"))
        .method("visit_attribute", &visit_attribute, py::arg("node"))
        .method("visit_compare", &visit_compare, py::arg("node"))
        .method("visit_if", &visit_if, py::arg("node"))
        .method("visit_unaryop", &visit_unaryop, py::arg("node"))
        .finish();
}

}  // namespace sorrel
