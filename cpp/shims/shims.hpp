// Shared declarations of the shims module: astroid inference for Django idioms
// and the scoped settings-source builder.
#pragma once

#include "pyutil/pyutil.hpp"

namespace shims {

namespace py = pybind11;

// Imports the shims use everywhere.  Node classes are looked up once: they are
// astroid's own classes and never rebound.
inline const pyutil::Import astroid{"astroid"};
inline const pyutil::Import os{"os"};
inline const pyutil::Import safe_infer{"pylint.checkers.utils", "safe_infer"};
inline const pyutil::Import Uninferable{"astroid.util", "Uninferable"};
inline const pyutil::Import UseInferenceDefault{"astroid.exceptions", "UseInferenceDefault"};
inline const pyutil::Import AttributeNode{"astroid.nodes", "Attribute"};
inline const pyutil::Import CallNode{"astroid.nodes", "Call"};
inline const pyutil::Import ConstNode{"astroid.nodes", "Const"};
inline const pyutil::Import ImportFromNode{"astroid.nodes", "ImportFrom"};
inline const pyutil::Import NameNode{"astroid.nodes", "Name"};

// The toolbox, reached through its Python module; its predicates are looked up
// at each call.
inline const pyutil::Import helpers{"quillon.staticanalysis.helpers"};

// The shims module itself, for the names that are looked up late (the entries
// of the registration tables).
inline const pyutil::Import self_module{"quillon.staticanalysis.shims"};

// isinstance(obj, cls), raising what the class test raises.
using py::isinstance;

// Python `a == b`.
inline bool equals(py::handle a, py::handle b) { return a.equal(b); }

// Each file of the module binds its own names on the module object, in the
// module's load order.
void bind_inference(py::module_ &m);   // QuerySetNode, predicates, tips, register_transforms
void bind_generic_fk(py::module_ &m);  // looks_like_model, apply_is_used_in_generic_fk_shim
void bind_members(py::module_ &m);     // model members read through an instance
void bind_settings(py::module_ &m);    // settings folds and BuilderWithSettingsTransforms
void bind_assignments(py::module_ &m);  // where astroid records `x.attr = value`
void bind_cut_answers(py::module_ &m);  // NodeNG.infer keeping no answer a budget cut short

// Makes every astroid builder of the process record an attribute assignment
// only on a node of the module that makes it.
void register_assignments(py::module_ &m);

// Makes every inference of the process keep an answer that an inference
// budget cut short for that question alone.
void register_cut_answers(py::module_ &m);

}  // namespace shims
