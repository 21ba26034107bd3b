// Inference questions that the toolbox and the checker modules both ask,
// header-only so that each extension module compiles its own copy.
#pragma once

#include "pyutil/pyutil.hpp"

namespace helpers {

namespace py = pybind11;

inline const pyutil::Import InferenceConst{"astroid.nodes", "Const"};
inline const pyutil::Import InferenceError{"astroid.exceptions", "InferenceError"};

// Whether an inference tip stands on the node (astroid then infers through
// the tip instead of the node's own rules).
inline bool has_inference_tip(py::handle node) {
    return !py::getattr(node, "_explicit_inference", py::none()).is_none();
}

// The first value `expression` infers to; an empty object when inference
// fails or yields nothing.  A constant without an inference tip infers to
// itself alone, which needs none of astroid's inference machinery.
inline py::object first_inferred(py::handle expression) {
    if (Py_TYPE(expression.ptr()) == reinterpret_cast<PyTypeObject *>(InferenceConst.get().ptr()) &&
        !has_inference_tip(expression))
        return py::reinterpret_borrow<py::object>(expression);
    try {
        py::object results = expression.attr("infer")();
        return pyutil::next_or_empty(pyutil::steal_or_throw(PyObject_GetIter(results.ptr())));
    } catch (py::error_already_set &e) {
        if (!e.matches(*InferenceError)) throw;
        return py::object();
    }
}

}  // namespace helpers
