// The query-set fixes.
//
// Each fix rewrites the node its predicate matched: the count and existence
// fixes build the new expression from the printed text of the query set and
// parse it, then give it the line, token marks and parent of the node it
// replaces; the key fix builds its attribute directly.  A query set whose
// printed text is an operator expression is put in parentheses, so that the
// method call that follows applies to the whole of it.  The unary fixes serve
// only `not`: under another operator (-q.count()) the value would change.
#include "sorrel.hpp"

namespace sorrel {

namespace {

const pyutil::Import extract_node{"astroid", "extract_node"};
const pyutil::Import UnaryOp{"astroid.nodes", "UnaryOp"};
const pyutil::Import AttributeNode{"astroid.nodes", "Attribute"};
const pyutil::Import NameNode{"astroid.nodes", "Name"};
const pyutil::Import CallNode{"astroid.nodes", "Call"};
const pyutil::Import SubscriptNode{"astroid.nodes", "Subscript"};

// Whether a `.method()` written after the printed text of `node` applies to
// the whole of it: a name, an attribute, a call or a subscript.
bool is_atom(py::handle node) {
    for (const pyutil::Import *cls : {&NameNode, &AttributeNode, &CallNode, &SubscriptNode})
        if (py::isinstance(node, **cls)) return true;
    return false;
}

// `prefix`, the printed text of `receiver` (in parentheses unless it is an
// atom) and `suffix`, parsed as an expression of its own.
py::object parse_around(const char *prefix, py::handle receiver, const char *suffix) {
    std::string text = py::str(receiver.attr("as_string")());
    if (!is_atom(receiver)) text = "(" + text + ")";
    return extract_node(py::str(prefix + text + suffix));
}

// Whether `node` carries token marks: asttokens marks no node inside an
// f-string, and a node without marks cannot hand them on, so such a node is
// left as it is.
bool marked(py::handle node) { return py::hasattr(node, "first_token"); }

// `new_node` in the place of `old_node`: its line, token marks and parent.
py::object in_place_of(py::handle new_node, py::handle old_node) {
    return helpers.attr("preserve_metadata")(py::arg("new_node") = new_node, py::arg("old_node") = old_node);
}

// The receiver of the count call `call` (`q` in `q.count()`).
py::object count_receiver(py::handle call) { return call.attr("func").attr("expr"); }

bool is_not(py::handle unaryop) { return pyutil::eq(unaryop.attr("op"), "not"); }

// Replaces the child `field` of `node` by `make(child)`, in place of the child.
template <typename Make>
py::object replace_child(py::object node, const char *field, Make make) {
    py::object child = node.attr(field);
    if (!marked(child)) return node;
    node.attr(field) = in_place_of(make(child), child);
    return node;
}

}  // namespace

// C9000: len(q) becomes q.count().
py::object transform_queryset_length(py::object node) {
    if (!marked(node)) return node;
    return in_place_of(parse_around("", node.attr("args")[py::int_(0)], ".count()"), node);
}

// C9003: `if q:` becomes `if q.exists():`.
py::object transform_queryset_exists_naked_if(py::object if_node) {
    return replace_child(if_node, "test", [](py::handle test) { return parse_around("", test, ".exists()"); });
}

// C9003: `not q` becomes `not q.exists()`.
py::object transform_queryset_exists_naked_unaryop(py::object unaryop_node) {
    if (!is_not(unaryop_node)) return unaryop_node;
    return replace_child(unaryop_node, "operand",
                         [](py::handle operand) { return parse_around("", operand, ".exists()"); });
}

// C9002: `if q.count():` becomes `if q.exists():`.
py::object transform_queryset_exists_count_if(py::object if_node) {
    return replace_child(if_node, "test",
                         [](py::handle test) { return parse_around("", count_receiver(test), ".exists()"); });
}

// C9002: `not q.count()` becomes `not q.exists()`.
py::object transform_queryset_exists_count_unaryop(py::object unaryop_node) {
    if (!is_not(unaryop_node)) return unaryop_node;
    return replace_child(unaryop_node, "operand", [](py::handle operand) {
        return parse_around("", count_receiver(operand), ".exists()");
    });
}

// C9002: q.count() > 0 and q.count() >= 1 become q.exists(); q.count() == 0
// and q.count() < 1 become `not q.exists()`, or, directly under a `not`,
// q.exists() with the `not` emptied, so that the whole reads q.exists().
py::object transform_queryset_exists_compare(py::object node) {
    if (!marked(node)) return node;
    py::object receiver = count_receiver(node.attr("left"));
    py::object parsed;
    if (pyutil::truthy(is_compare_not_exists(node.attr("ops")))) {
        py::object parent = node.attr("parent");
        if (py::isinstance(parent, *UnaryOp) && is_not(parent)) {
            parent.attr("op") = py::str("");
            parsed = parse_around("", receiver, ".exists()");
        } else {
            parsed = parse_around("not ", receiver, ".exists()");
        }
    } else {
        parsed = parse_around("", receiver, ".exists()");
    }
    return in_place_of(parsed, node);
}

// C9001: a.b.pk and a.b.id become a.b_id, over the very node a, with the line
// and column of a.b.  The new attribute takes the matched node's parent, and
// a becomes its child, so that later predicates can infer through it.
py::object transform_indirect_fk_lookup(py::object node) {
    py::object related = node.attr("expr");
    py::object owner = related.attr("expr");
    py::object attribute = AttributeNode(py::arg("attrname") = py::str(related.attr("attrname")) + py::str("_id"),
                                         py::arg("lineno") = related.attr("lineno"),
                                         py::arg("col_offset") = related.attr("col_offset"),
                                         py::arg("parent") = node.attr("parent"));
    attribute.attr("expr") = owner;
    owner.attr("parent") = attribute;
    return attribute;
}

void bind_fixes(py::module_ &m) {
    m.def("transform_queryset_length", &transform_queryset_length, py::arg("node"),
          "Fix of C9000: len(q) becomes q.count().");
    m.def("transform_indirect_fk_lookup", &transform_indirect_fk_lookup, py::arg("node"),
          "Fix of C9001: a.b.pk and a.b.id become a.b_id.");
    m.def("transform_queryset_exists_compare", &transform_queryset_exists_compare, py::arg("node"),
          "Fix of C9002: a count compared with 0 or 1 becomes an existence test.");
    m.def("transform_queryset_exists_count_unaryop", &transform_queryset_exists_count_unaryop,
          py::arg("unaryop_node"), "Fix of C9002: not q.count() becomes not q.exists().");
    m.def("transform_queryset_exists_count_if", &transform_queryset_exists_count_if, py::arg("if_node"),
          "Fix of C9002: if q.count(): becomes if q.exists():.");
    m.def("transform_queryset_exists_naked_unaryop", &transform_queryset_exists_naked_unaryop,
          py::arg("unaryop_node"), "Fix of C9003: not q becomes not q.exists().");
    m.def("transform_queryset_exists_naked_if", &transform_queryset_exists_naked_if, py::arg("if_node"),
          "Fix of C9003: if q: becomes if q.exists():.");
}

}  // namespace sorrel
