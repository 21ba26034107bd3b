// The reverse-code fix: a `RunPython` call without reverse code receives
// Django's no-op reverse.
#include "migrations.hpp"

namespace migrations {

namespace {

const pyutil::Import Call{"astroid.nodes", "Call"};

// The no-op reverse, reached through the callee as the migration writes it
// (`migrations.RunPython.noop`, `m.RunPython.noop` after `import ... as m`),
// so that the fixed module names only what it already binds.  One name node
// holds the whole dotted text.
py::object noop_name(py::handle call) {
    py::str text(py::str(call.attr("func").attr("as_string")()) + py::str(".noop"));
    return astroid.attr("Name")(text);
}

// C8001: the no-op reverse follows the call's arguments: as the keyword
// `reverse_code=` when the call has any keyword argument (after them all,
// after a `**` unpacking too), else as the next positional argument.  The
// new nodes take the call's line and token marks; the keyword is the call's
// child and the name the keyword's (or, positional, the call's), because
// later fixes infer through them.  The call stays as it is where the reverse
// code might be given twice: a `*` sequence or `**` mapping that cannot be
// read, a mapping that passes `reverse_code`, or more than one positional
// argument once sequences are counted by their elements.
py::object add_reverse_code(py::object node) {
    py::object call_node = pyutil::next_or_empty(py::iter(node.attr("nodes_of_class")(*Call)));
    if (!call_node) throw py::stop_iteration();
    checkers::PassedArguments passed(call_node);
    std::optional<Py_ssize_t> positional = passed.positional_count();
    if (!positional || *positional > 1 || !passed.keywords_known() || passed.unpacks("reverse_code")) return node;
    py::object keywords = call_node.attr("keywords");
    bool as_keyword = !keywords.is_none() && pyutil::truthy(keywords);
    py::object preserve_metadata = helpers.attr("preserve_metadata");

    py::object name = noop_name(call_node);
    preserve_metadata(py::arg("new_node") = name, py::arg("old_node") = node);

    if (as_keyword) {
        py::object keyword =
            astroid.attr("Keyword")(py::arg("arg") = "reverse_code", py::arg("parent") = call_node.attr("parent"));
        keyword.attr("postinit")(name);
        preserve_metadata(py::arg("new_node") = keyword, py::arg("old_node") = call_node);
        keywords.attr("append")(keyword);
        keyword.attr("parent") = call_node;
        name.attr("parent") = keyword;
    } else {
        call_node.attr("args").attr("append")(name);
        name.attr("parent") = call_node;
    }
    return node;
}

}  // namespace

void bind_fixes(py::module_ &m) {
    m.def("add_reverse_code", &add_reverse_code, py::arg("node"),
          "Fix of C8001: adds the no-op reverse to a RunPython call.");
}

}  // namespace migrations
