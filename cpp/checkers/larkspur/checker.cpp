// The model-field checker: its codes, its message and option tables, and one
// method per node kind that pylint's walk hands it.
#include "larkspur.hpp"

namespace larkspur {

namespace {

struct MessageEntry {
    const char *code;
    const char *symbol;
    const char *description;
};

constexpr MessageEntry kMessages[] = {
    {"C2000", "nullable-string-field", "Nullable"},
    {"C2001", "tall-model", "Too many fields"},
    {"C2002", "redundant-default-args", "Implicit false"},
    {"C2003", "field-null-not-blank", "Field not nullable"},
    {"C2004", "brittle-unique-for", "Brittle unique"},
    {"C2005", "missing-related-name", "ForeignKey missing"},
    {"C2006", "huge-max-length", "Huge charfield max_length"},
    {"C2008", "deprecated-nullboolean-field", "Nullable BooleanField"},
    {"C2011", "non-unique-primary", "Non-unique primary key"},
};

// Every template is an empty context_string, so the "message" pylint forms
// from it is the finding's argument mapping itself.
py::dict message_table() {
    py::dict msgs;
    py::object context_string = helpers.attr("context_string");
    for (const MessageEntry &entry : kMessages)
        msgs[py::str(entry.code)] = py::make_tuple(context_string(), entry.symbol, entry.description);
    return msgs;
}

py::tuple option_table() {
    auto option = [](const char *name, int fallback, const char *help) {
        py::dict settings;
        settings["default"] = fallback;
        settings["type"] = "int";
        settings["metavar"] = "<int>";
        settings["help"] = help;
        return py::make_tuple(name, settings);
    };
    return py::make_tuple(option("max-larkspur", 20, "Maximum number of fields for a model"),
                          option("max-charfield-length", 512, "Maximum size of max_length on a CharField"));
}

void report(py::handle self, const char *code, py::handle node, py::dict args) {
    self.attr("add_message")(code, py::arg("node") = node, py::arg("args") = args);
}

py::dict name_args(py::handle name) {
    py::dict args;
    args["name"] = name;
    return args;
}

// --- Checker methods ------------------------------------------------------

void visit_module(py::handle self, py::handle /*node*/) {
    self.attr("field_counter") = Counter();
}

void leave_classdef(py::handle self, py::handle node) {
    if (!pyutil::truthy(helper("is_model")(node))) return;
    py::object count = self.attr("field_counter")[node];
    if (gt(count, self.attr("linter").attr("config").attr("max_larkspur"))) {
        py::dict args;
        args["count"] = count;
        report(self, "C2001", node, args);
    }
}

void visit_keyword(py::handle self, py::handle node) {
    if (pyutil::truthy(helper("is_migration_file")(node))) return;
    py::object call = node.attr("parent");
    if (!pyutil::truthy(helper("is_model_field")(call))) return;
    if (pyutil::truthy(is_redundant_kwargs(node))) {
        py::dict args;
        args["name"] = helper("get_member_name")(call);
        args["option"] = node.attr("arg");
        args["value"] = helper("astroid_node_to_value")(node.attr("value"));
        report(self, "C2002", call, args);
    }
    if (pyutil::truthy(is_fragile_unique_for(node))) {
        py::dict args;
        args["name"] = helper("get_member_name")(call);
        args["option"] = node.attr("arg");
        report(self, "C2004", call, args);
    }
}

void visit_call(py::handle self, py::handle node) {
    if (pyutil::truthy(helper("is_migration_file")(node))) return;
    if (!pyutil::truthy(helper("is_model_field")(node))) return;
    py::object name = helper("get_member_name")(node);
    if (!pyutil::truthy(name)) return;

    py::object counter = self.attr("field_counter");
    py::object scope = node.attr("scope")();
    counter[scope] = py::object(counter[scope]) + py::int_(1);

    if (pyutil::truthy(is_huge_char_field(node))) {
        py::dict args = name_args(name);
        // The effective length: the call's own max_length when it writes
        // one, else the one its field class declares.
        args["value"] = field_options(node).options[py::str("max_length")];
        report(self, "C2006", node, args);
    }
    if (pyutil::truthy(is_null_stringfield(node))) report(self, "C2000", node, name_args(name));
    if (pyutil::truthy(is_fk_mising_related_name(node))) report(self, "C2005", node, name_args(name));
    if (pyutil::truthy(is_nullboolean(node))) report(self, "C2008", node, name_args(name));
    if (pyutil::truthy(is_non_unique_fk(node))) report(self, "C2011", node, name_args(name));
    if (pyutil::truthy(is_missing_blank_true(node))) report(self, "C2003", node, name_args(name));
}

}  // namespace

void bind_codes(py::module_ &m) {
    pyutil::ClassBuilder codes(m, "Codes");
    for (const MessageEntry &entry : kMessages) codes.attr(entry.code, py::str(entry.code));
    codes.finish();
}

void bind_checker(py::module_ &m) {
    pyutil::ClassBuilder(m, "Checker", py::make_tuple(m.attr("checkers").attr("BaseChecker")))
        .doc("Checks the field declarations of Django models.")
        .attr("__implements__", m.attr("IAstroidChecker"))
        .attr("name", "larkspur")
        .attr("msgs", message_table())
        .attr("options", option_table())
        .method("visit_module", &visit_module, py::arg("node"))
        .method("leave_classdef", &leave_classdef, py::arg("node"))
        .method("visit_keyword", &visit_keyword, py::arg("node"))
        .method("visit_call", &visit_call, py::arg("node"))
        .finish();
}

}  // namespace larkspur
