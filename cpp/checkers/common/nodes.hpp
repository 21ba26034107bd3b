// astroid's node classes and inference markers as the checker modules test
// for them: each imported once, on first use, and kept.
#pragma once

#include "pyutil/pyutil.hpp"

namespace checkers::nodes {

namespace py = pybind11;

inline const pyutil::Import AnnAssign{"astroid.nodes", "AnnAssign"};
inline const pyutil::Import Arguments{"astroid.nodes", "Arguments"};
inline const pyutil::Import Assign{"astroid.nodes", "Assign"};
inline const pyutil::Import AssignAttr{"astroid.nodes", "AssignAttr"};
inline const pyutil::Import AssignName{"astroid.nodes", "AssignName"};
inline const pyutil::Import Attribute{"astroid.nodes", "Attribute"};
inline const pyutil::Import AugAssign{"astroid.nodes", "AugAssign"};
inline const pyutil::Import BoolOp{"astroid.nodes", "BoolOp"};
inline const pyutil::Import Call{"astroid.nodes", "Call"};
inline const pyutil::Import ClassDef{"astroid.nodes", "ClassDef"};
inline const pyutil::Import Compare{"astroid.nodes", "Compare"};
inline const pyutil::Import Const{"astroid.nodes", "Const"};
inline const pyutil::Import Dict{"astroid.nodes", "Dict"};
inline const pyutil::Import DictComp{"astroid.nodes", "DictComp"};
inline const pyutil::Import DictUnpack{"astroid.nodes", "DictUnpack"};
inline const pyutil::Import FunctionDef{"astroid.nodes", "FunctionDef"};
inline const pyutil::Import GeneratorExp{"astroid.nodes", "GeneratorExp"};
inline const pyutil::Import IfExp{"astroid.nodes", "IfExp"};
inline const pyutil::Import Import{"astroid.nodes", "Import"};
inline const pyutil::Import ImportFrom{"astroid.nodes", "ImportFrom"};
inline const pyutil::Import Keyword{"astroid.nodes", "Keyword"};
inline const pyutil::Import Lambda{"astroid.nodes", "Lambda"};
inline const pyutil::Import List{"astroid.nodes", "List"};
inline const pyutil::Import ListComp{"astroid.nodes", "ListComp"};
inline const pyutil::Import Module{"astroid.nodes", "Module"};
inline const pyutil::Import Name{"astroid.nodes", "Name"};
inline const pyutil::Import NamedExpr{"astroid.nodes", "NamedExpr"};
inline const pyutil::Import Return{"astroid.nodes", "Return"};
inline const pyutil::Import Set{"astroid.nodes", "Set"};
inline const pyutil::Import SetComp{"astroid.nodes", "SetComp"};
inline const pyutil::Import Starred{"astroid.nodes", "Starred"};
inline const pyutil::Import Subscript{"astroid.nodes", "Subscript"};
inline const pyutil::Import Tuple{"astroid.nodes", "Tuple"};
inline const pyutil::Import UnaryOp{"astroid.nodes", "UnaryOp"};
inline const pyutil::Import Yield{"astroid.nodes", "Yield"};
inline const pyutil::Import YieldFrom{"astroid.nodes", "YieldFrom"};

inline const pyutil::Import Instance{"astroid.bases", "Instance"};
inline const pyutil::Import Uninferable{"astroid.util", "Uninferable"};
inline const pyutil::Import AstroidError{"astroid.exceptions", "AstroidError"};
inline const pyutil::Import Context{"astroid.const", "Context"};

// Whether `node` is an instance of the node class `kind` (or of a subclass).
inline bool is(py::handle node, const pyutil::Import &kind) { return py::isinstance(node, *kind); }

// Whether `node` is an instance of `kind` itself, not of a subclass
// (FunctionDef derives from Lambda, and a tree's Module is no ClassDef).
inline bool is_exactly(py::handle node, const pyutil::Import &kind) {
    return Py_TYPE(node.ptr()) == reinterpret_cast<PyTypeObject *>(kind.get().ptr());
}

}  // namespace checkers::nodes
