// The query-set predicates: each finding of the checker and each fix rests on
// one of them.  Tests run in order and the first that fails ends the answer;
// inference goes through pylint's safe_infer and the toolbox's class
// predicates, so an expression that cannot be inferred answers false.
#include "sorrel.hpp"

#include "checkers/common/nodes.hpp"
#include "helpers/inference.hpp"

namespace sorrel {

namespace {

using checkers::nodes::AnnAssign;
using checkers::nodes::Assign;
using checkers::nodes::Attribute;
using checkers::nodes::Call;
using checkers::nodes::Compare;
using checkers::nodes::Instance;
using checkers::nodes::Name;
using checkers::nodes::Starred;
using checkers::nodes::UnaryOp;
using checkers::nodes::Uninferable;
const pyutil::Import AttributeInferenceError{"astroid.exceptions", "AttributeInferenceError"};

py::object helper(const char *name) { return helpers.attr(name); }

// safe_infer of `node`, the links it is made of asked first, so that the
// answer does not depend on what the walk asked before (the checker's walk
// asks outer nodes first, the fix driver's inner nodes).
py::object infer(py::handle node) { return ::helpers::infer_links_first(node); }

// The one (operator, right operand) pair of a comparison's `ops`, or nothing
// for a chained comparison.
std::optional<std::pair<py::object, py::object>> single_comparison(py::handle ops) {
    if (py::len(ops) != 1) return std::nullopt;
    return pyutil::unpack_pair(py::reinterpret_borrow<py::object>(ops)[py::int_(0)]);
}

// Whether the single comparison of `ops` is `operator` against a value equal
// to `value` (Python's ==, so 0.0 and False count as 0), for each of the two
// (operator, value) pairs given.  The right operand must be that number
// whatever ran before (helpers::always_equals): a counter bound to 0 and
// increased in a loop infers to 0 among other values, and the existence test
// that would take its place asks another question.  The right operand is
// inferred only when the operator matches.
bool compares_as(py::handle ops, std::initializer_list<std::pair<const char *, long>> accepted) {
    auto comparison = single_comparison(ops);
    if (!comparison) return false;
    const auto &[op, right] = *comparison;
    for (const auto &[text, number] : accepted)
        if (pyutil::eq(op, text)) return ::helpers::always_equals(right, py::int_(number));
    return false;
}

// The class of an inferred instance, or nothing for a value that is no
// instance (a class, a module, a function, the uninferable marker, None).
std::optional<py::object> instance_class(py::handle value) {
    if (!py::isinstance(value, *Instance)) return std::nullopt;
    return value.attr("_proxied");
}

// Where `to_field` stands among the positional parameters of the `__init__`
// that `field_class` (or the nearest class of its chain declaring one)
// takes, `self` left out; nothing when it takes no such parameter.
std::optional<std::size_t> to_field_position(py::handle field_class) {
    for (py::handle cls : field_class.attr("mro")()) {
        if (!pyutil::contains(cls, py::str("__init__"))) continue;
        py::object parameters = cls["__init__"].attr("args").attr("arguments");
        if (parameters.is_none()) return std::nullopt;
        std::size_t position = 0;
        for (py::handle parameter : parameters) {
            if (pyutil::eq(parameter.attr("name"), "to_field")) return position == 0 ? 0 : position - 1;
            ++position;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether the field call passes `to_field`, by keyword or by position.
bool passes_to_field(py::handle call, py::handle field_class) {
    for (py::handle keyword : call.attr("keywords"))
        if (pyutil::eq(keyword.attr("arg"), "to_field")) return true;
    py::object args = call.attr("args");
    auto position = to_field_position(field_class);
    return position && static_cast<std::size_t>(py::len(args)) > *position &&
           !py::isinstance(args[py::int_(*position)], *Starred);
}

// Whether the relation `name` that `model` declares stores another field of
// the related model than its primary key (`to_field=`): its `<name>_id`
// column then holds that field's value, not the key that a.b.pk reads.
bool relates_through_another_field(py::handle model, py::handle name, py::handle field_class) {
    py::object bindings;
    try {
        bindings = model.attr("getattr")(name, py::none(), false);
    } catch (py::error_already_set &e) {
        if (!e.matches(*AttributeInferenceError)) throw;
        return false;
    }
    for (py::handle binding : bindings) {
        py::object statement = binding.attr("parent");
        if (!py::isinstance(statement, *Assign) && !py::isinstance(statement, *AnnAssign)) continue;
        py::object value = statement.attr("value");
        if (py::isinstance(value, *Call) && passes_to_field(value, field_class)) return true;
    }
    return false;
}

// Whether astroid infers `node` to a truth value or to nothing, whatever
// its operands are: a comparison, or `not` (no inference tip stands on
// either).  No such value is a query set, and an if statement's test is
// often one.
bool is_truth_value(py::handle node) {
    if (py::isinstance(node, *Compare)) return true;
    return py::isinstance(node, *UnaryOp) && pyutil::eq(node.attr("op"), "not");
}

}  // namespace

py::object is_queryset(py::handle node) {
    if (is_truth_value(node)) return py::bool_(false);
    return helper("is_queryset")(infer(node));
}

py::object is_queryset_length(py::handle node) {
    if (!py::isinstance(node, *Call)) return py::none();
    py::object func = node.attr("func");
    if (!py::isinstance(func, *Name)) return py::none();
    if (!pyutil::eq(func.attr("name"), "len")) return py::none();
    py::object args = node.attr("args");
    if (py::len(args) != 1) return py::none();
    return helper("is_queryset")(infer(args[py::int_(0)]));
}

py::object is_queryset_count(py::handle node) {
    if (!py::isinstance(node, *Call)) return py::none();
    if (!pyutil::eq(helper("get_function_name")(node), "count")) return py::none();
    if (pyutil::truthy(node.attr("args"))) return py::none();
    // A bare count() has no receiver that could be a query set.
    py::object func = node.attr("func");
    if (!py::isinstance(func, *Attribute)) return py::bool_(false);
    return helper("is_queryset")(infer(func.attr("expr")));
}

py::object is_compare_exists(py::handle ops) { return py::bool_(compares_as(ops, {{">", 0}, {">=", 1}})); }

py::object is_compare_not_exists(py::handle ops) { return py::bool_(compares_as(ops, {{"==", 0}, {"<", 1}})); }

namespace {

// `left` as `question` asks, compared with 0 or 1 as an existence test does.
py::object compared_for_existence(py::handle compare, py::object (*question)(py::handle)) {
    py::object answer = question(compare.attr("left"));
    if (!pyutil::truthy(answer)) return answer;
    py::object ops = compare.attr("ops");
    py::object exists = is_compare_exists(ops);
    if (pyutil::truthy(exists)) return exists;
    return is_compare_not_exists(ops);
}

}  // namespace

py::object is_inefficient_queryset_exists(py::handle node) {
    return compared_for_existence(node, is_queryset_count);
}

py::object is_queryset_length_exists(py::handle node) { return compared_for_existence(node, is_queryset_length); }

py::object is_indirect_fk_lookup(py::handle node) {
    py::object attrname = node.attr("attrname");
    if (!pyutil::eq(attrname, "pk") && !pyutil::eq(attrname, "id")) return py::none();
    py::object expr = node.attr("expr");
    auto field_class = instance_class(infer(expr));
    if (!field_class) return py::none();
    py::object related = helper("is_related_field")(*field_class);
    if (!pyutil::truthy(related)) return related;
    if (!py::isinstance(expr, *Attribute)) return py::none();
    py::object owner = infer(expr.attr("expr"));
    if (owner.is_none() || owner.is(*Uninferable)) return py::bool_(false);
    // The model class itself (Book.author.pk), a module or a function owns no
    // key column.
    auto owner_class = instance_class(owner);
    if (!owner_class) return py::bool_(false);
    py::object model = helper("is_model")(*owner_class);
    if (!pyutil::truthy(model)) return model;
    // A relation to another field than the key: a.b_id is not a.b.pk there.
    if (relates_through_another_field(*owner_class, expr.attr("attrname"), *field_class)) return py::bool_(false);
    return model;
}

void bind_predicates(py::module_ &m) {
    m.def("is_queryset", &is_queryset, py::arg("node"), "Whether an expression's value is a query set.");
    m.def("is_queryset_length", &is_queryset_length, py::arg("node"),
          "Whether a node is len(q) of a query set q.");
    m.def("is_queryset_count", &is_queryset_count, py::arg("node"),
          "Whether a node is q.count() of a query set q, without positional arguments.");
    m.def("is_compare_exists", &is_compare_exists, py::arg("ops"),
          "Whether a comparison's ops are a single '> 0' or '>= 1'.");
    m.def("is_compare_not_exists", &is_compare_not_exists, py::arg("ops"),
          "Whether a comparison's ops are a single '== 0' or '< 1'.");
    m.def("is_inefficient_queryset_exists", &is_inefficient_queryset_exists, py::arg("node"),
          "Whether a comparison tests a query-set count against 0 or 1 for existence.");
    m.def("is_queryset_length_exists", &is_queryset_length_exists, py::arg("node"),
          "Whether a comparison tests a query-set length against 0 or 1 for existence.");
    m.def("is_indirect_fk_lookup", &is_indirect_fk_lookup, py::arg("node"),
          "Whether an attribute reads a.b.pk or a.b.id, b a related field of the model instance a.");
}

}  // namespace sorrel
