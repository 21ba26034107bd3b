// Shared declarations of the helpers module: the syntax-tree toolbox.
#pragma once

#include "pyutil/pyutil.hpp"

namespace helpers {

namespace py = pybind11;

// The toolbox itself, for its late-bound names.
inline const pyutil::Import self_module{"quillon.staticanalysis.helpers"};

// Imports the toolbox binds at load and uses everywhere.
inline const pyutil::Import astroid{"astroid"};
inline const pyutil::Import safe_infer{"pylint.checkers.utils", "safe_infer"};

// Each file of the module binds its own functions on the module object.
void bind_types(py::module_ &m);       // context_string, NodeValueUndefinable, NodeTransformVisitor
void bind_predicates(py::module_ &m);  // is_model, is_model_field, ...
void bind_values(py::module_ &m);      // astroid_node_to_value, get_node_*_arguments, ...
void bind_editors(py::module_ &m);     // get_function_name, add_to_keywords, preserve_metadata, ...
void bind_atok(py::module_ &m);        // build_atok and its companions
void bind_utils(py::module_ &m);       // get_hyperlink, serializer, module paths, ...

// `node.statement()`, except that a module, or a node that no statement
// holds, is answered with the module without asking it (astroid deprecates
// `Module.statement()`).
py::object statement_of(py::handle node);

// The token type numbers of the standard `token` module, read once
// (tokens.cpp).
struct TokenTypes {
    long long op, name, number, string, newline, nl, comment, encoding, indent, dedent, endmarker;
};
const TokenTypes &token_types();

// asttokens' `ASTTokens(source)`: the text with its tokens, no tree yet
// (tokens.cpp).
py::object annotated_text(py::handle source);

// Puts asttokens' marks `first_token` and `last_token` on every node of
// `tree`, from the tokens of the annotated tree `atok` (marks.cpp).
void mark_tokens(py::handle atok, py::handle tree);

// Conversion of a node to a plain value, used by several files.
py::object astroid_node_to_value(py::handle node);

}  // namespace helpers
