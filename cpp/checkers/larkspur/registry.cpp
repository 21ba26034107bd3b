// The fix registry: a transform visitor holding the model-field fixes of the
// codes a caller asks for, each paired with its question.
#include "larkspur.hpp"

namespace larkspur {

namespace {

struct FixRow {
    const char *code;
    const char *fix;
    const char *predicate;
};

// Tested in this order for every code given; the other codes have no fix.
constexpr FixRow kFixRows[] = {
    {"C2000", "transform_null_to_default_str", "is_null_stringfield"},
    {"C2002", "transform_redundant_kwargs", "has_redundant_kwargs"},
    {"C2003", "transform_add_blank_true", "is_missing_blank_true"},
    {"C2006", "transform_huge_char_field", "is_huge_char_field"},
    {"C2008", "transform_nullboolean", "is_nullboolean"},
};

// Codes, fixes, predicates and the node class are read when the visitor is
// built, from this module and from astroid.
py::object build_transformer_visitor(py::object message_ids) {
    py::object visitor = helpers.attr("NodeTransformVisitor")();
    py::handle module = *self_module;
    for (py::handle code : message_ids) {
        py::object codes = module.attr("Codes");
        for (const FixRow &row : kFixRows) {
            if (!eq(code, codes.attr(row.code))) continue;
            visitor.attr("register_transform")(astroid.attr("Call"), module.attr(row.fix), module.attr(row.predicate));
        }
    }
    return visitor;
}

}  // namespace

void bind_registry(py::module_ &m) {
    m.def("build_transformer_visitor", &build_transformer_visitor, py::arg("message_ids"),
          "A transform visitor applying the model-field fixes of the given message codes.");
}

}  // namespace larkspur
