// The model-field checker: its message table, its options, and one method
// per node kind that pylint's walk hands it.
#include "larkspur.hpp"

#include "checkers/common/nodes.hpp"

namespace larkspur {

const checkers::MessageTable messages = {
    {"C2000", "nullable-string-field", "Nullable",
     {{"Call", "transform_null_to_default_str", "is_null_stringfield"}}},
    {"C2001", "tall-model", "Too many fields"},
    {"C2002", "redundant-default-args", "Implicit false",
     {{"Call", "transform_redundant_kwargs", "has_redundant_kwargs"}}},
    {"C2003", "field-null-not-blank", "Field not nullable",
     {{"Call", "transform_add_blank_true", "is_missing_blank_true"}}},
    {"C2004", "brittle-unique-for", "Brittle unique"},
    {"C2005", "missing-related-name", "ForeignKey missing"},
    {"C2006", "huge-max-length", "Huge charfield max_length",
     {{"Call", "transform_huge_char_field", "is_huge_char_field"}}},
    {"C2008", "deprecated-nullboolean-field", "Nullable BooleanField",
     {{"Call", "transform_nullboolean", "is_nullboolean"}}},
    {"C2011", "non-unique-primary", "Non-unique primary key"},
};

namespace {

using checkers::report;

// The facts the checker keeps for the module being walked: the codes it
// reports, whether the module is a migration, and the field-class and
// model-class answers (facts.cpp).  A copy of the checker (pylint pickles
// the linter to run jobs in parallel) starts with none.
struct WalkState {
    bool started = false;
    checkers::EnabledCodes enabled;
    bool migration = false;
    ModuleFacts facts;
    // The facts of the call last judged: pylint visits a call's keywords
    // right after the call itself.
    std::optional<FieldCall> last_call;

    FieldCall &call_facts(py::handle call) {
        if (!last_call || last_call->node().ptr() != call.ptr()) last_call.emplace(call, &facts);
        return *last_call;
    }
};

// A new state for the module that holds `node`.
WalkState &start_walk(py::handle self, py::handle node) {
    py::object state = py::cast(WalkState{});
    WalkState &fresh = py::cast<WalkState &>(state);
    fresh.started = true;
    fresh.enabled = checkers::EnabledCodes(self, messages);
    fresh.migration = pyutil::truthy(helper("is_migration_file")(node));
    self.attr("_walk_state") = state;
    return fresh;
}

// The state of the module being walked; a checker driven without a module
// visit starts one for the module that holds `node`.
WalkState &walk_state(py::handle self, py::handle node) {
    py::object state = py::getattr(self, "_walk_state", py::none());
    if (state.is_none()) return start_walk(self, node);
    WalkState &current = py::cast<WalkState &>(state);
    return current.started ? current : start_walk(self, node);
}

py::dict name_args(py::handle name) { return checkers::args({{"name", py::reinterpret_borrow<py::object>(name)}}); }

void visit_module(py::handle self, py::handle node) {
    self.attr("field_counter") = Counter();
    start_walk(self, node);
}

void leave_classdef(py::handle self, py::handle node) {
    WalkState &state = walk_state(self, node);
    if (!state.enabled("C2001") || !state.facts.is_model(node)) return;
    py::object count = self.attr("field_counter")[node];
    if (gt(count, self.attr("linter").attr("config").attr("max_larkspur")))
        report(self, "C2001", node, checkers::args({{"count", count}}));
}

void visit_keyword(py::handle self, py::handle node) {
    WalkState &state = walk_state(self, node);
    bool redundant = state.enabled("C2002"), fragile = state.enabled("C2004");
    if ((!redundant && !fragile) || state.migration) return;
    FieldCall &call = state.call_facts(node.attr("parent"));
    if (!call.is_field_class_call()) return;
    if (redundant && pyutil::truthy(redundant_kwargs(node, call))) {
        report(self, "C2002", call.node(),
               checkers::args({{"name", helper("get_member_name")(call.node())},
                               {"option", node.attr("arg")},
                               {"value", helper("astroid_node_to_value")(node.attr("value"))}}));
    }
    if (fragile && pyutil::truthy(is_fragile_unique_for(node))) {
        report(self, "C2004", call.node(),
               checkers::args({{"name", helper("get_member_name")(call.node())}, {"option", node.attr("arg")}}));
    }
}

// The questions of a field call, in report order.
struct CallQuestion {
    const char *code;
    py::object (*question)(FieldCall &);
};
constexpr CallQuestion kCallQuestions[] = {
    {"C2006", huge_char_field}, {"C2000", null_stringfield}, {"C2005", fk_missing_related_name},
    {"C2008", nullboolean},     {"C2011", non_unique_fk},    {"C2003", missing_blank_true},
};

// Whether a field made by `call` would count towards a model's fields:
// C2001 is reported and the call stands in the body of a model class.
bool counts_for_a_model(WalkState &state, py::handle call) {
    if (!state.enabled("C2001")) return false;
    py::object scope = call.attr("scope")();
    return checkers::nodes::is_exactly(scope, checkers::nodes::ClassDef) && state.facts.is_model(scope);
}

void visit_call(py::handle self, py::handle node) {
    // Counting serves C2001 alone; each question serves its own code.
    WalkState &state = walk_state(self, node);
    bool any = state.enabled("C2001");
    bool asked[std::size(kCallQuestions)];
    for (std::size_t i = 0; i < std::size(kCallQuestions); ++i)
        any |= asked[i] = state.enabled(kCallQuestions[i].code);
    if (!any || state.migration) return;
    // A call is judged only when it is a model field and has a member name;
    // the name is cheap to read and the field test infers the call, so the
    // name is read first.
    py::object name = helper("get_member_name")(node);
    if (!pyutil::truthy(name)) return;
    FieldCall &call = state.call_facts(node);
    // Every question holds only for a call of a field class.  A call of
    // anything else (a function that returns a field) can only count
    // towards its model's fields, and only a model's count is read; the
    // callee costs far less to infer than the call.
    if (!call.callee_is_class() && !counts_for_a_model(state, node)) return;
    if (!call.is_field()) return;

    py::object counter = self.attr("field_counter");
    py::object scope = node.attr("scope")();
    counter[scope] = py::object(counter[scope]) + py::int_(1);

    for (std::size_t i = 0; i < std::size(kCallQuestions); ++i) {
        if (!asked[i] || !pyutil::truthy(kCallQuestions[i].question(call))) continue;
        py::dict args = name_args(name);
        // The length reported is the effective one: the call's own
        // max_length when it writes one, else its field class's.
        if (i == 0) args["value"] = call.option("max_length");
        report(self, kCallQuestions[i].code, node, args);
    }
}

}  // namespace

void bind_checker(py::module_ &m) {
    py::class_<WalkState>(m, "_WalkState", py::module_local())
        .def(py::init<>())
        .def(py::pickle([](const WalkState &) { return py::tuple(); },
                        [](const py::tuple &) { return WalkState{}; }));
    checkers::CheckerClass(m, "larkspur", messages, "Checks the field declarations of Django models.")
        .attr("options", py::make_tuple(checkers::option("max-larkspur", py::int_(20), "int", "<int>",
                                                         "Maximum number of fields for a model"),
                                        checkers::option("max-charfield-length", py::int_(512), "int", "<int>",
                                                         "Maximum size of max_length on a CharField")))
        .method("visit_module", &visit_module, py::arg("node"))
        .method("leave_classdef", &leave_classdef, py::arg("node"))
        .method("visit_keyword", &visit_keyword, py::arg("node"))
        .method("visit_call", &visit_call, py::arg("node"))
        .finish();
}

}  // namespace larkspur
