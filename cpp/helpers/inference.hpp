// Inference questions that the toolbox and the checker modules both ask,
// header-only so that each extension module compiles its own copy.
#pragma once

#include "pyutil/pyutil.hpp"

#include <cstddef>
#include <initializer_list>
#include <unordered_set>

namespace helpers {

namespace py = pybind11;

inline const pyutil::Import InferenceConst{"astroid.nodes", "Const"};
inline const pyutil::Import InferenceError{"astroid.exceptions", "InferenceError"};
inline const pyutil::Import InferenceContext{"astroid.context", "InferenceContext"};
inline const pyutil::Import SafeInfer{"pylint.checkers.utils", "safe_infer"};

// Whether an inference tip stands on the node (astroid then infers through
// the tip instead of the node's own rules).
inline bool has_inference_tip(py::handle node) {
    return !py::getattr(node, "_explicit_inference", py::none()).is_none();
}

// Whether `expression` is a constant without an inference tip: it infers
// to itself alone, which needs none of astroid's inference machinery.
inline bool infers_to_itself(py::handle expression) {
    return Py_TYPE(expression.ptr()) == reinterpret_cast<PyTypeObject *>(InferenceConst.get().ptr()) &&
           !has_inference_tip(expression);
}

// The first value `expression` infers to; an empty object when inference
// fails or yields nothing.
inline py::object first_inferred(py::handle expression) {
    if (infers_to_itself(expression)) return py::reinterpret_borrow<py::object>(expression);
    try {
        py::object results = expression.attr("infer")();
        return pyutil::next_or_empty(pyutil::steal_or_throw(PyObject_GetIter(results.ptr())));
    } catch (py::error_already_set &e) {
        if (!e.matches(*InferenceError)) throw;
        return py::object();
    }
}

// --- asking the links of an expression first ------------------------------------
//
// astroid gives one question (an inference with all the inferences nested in
// it) a budget of inferred nodes, and answers Uninferable once it is spent.
// A query set made by a chain of Django's own query-set methods
// (`select_related(...).annotate(...).order_by(...)`) costs a few dozen nodes
// a link, so a question about the end of a long chain, asked from the
// outside in, runs out before it reaches the start.  What a question answers
// is kept, a cut-short answer too: by astroid's inference cache (where every
// later question about the same link finds it), by the inference tips'
// cache and by pylint's safe_infer cache.  So whether an expression inferred
// to a query set depended on which question about its links came first: the
// fix driver's walk asks inner nodes first, pylint's walk outer nodes first.
//
// `ask_links_below(expression)` asks the links an expression is made of one
// at a time, innermost first, each as a question of its own with its own
// budget; astroid keeps each complete answer, where the next link's question
// finds it.  The links are the receivers of calls, attributes and
// subscripts, the values of the plain assignments that bind a name, and the
// operands of an operation (`not x`, `x or y`, `x if c else y`); any other
// expression ends a chain, and a call's arguments are not followed.  The
// expression itself is not asked: its caller infers it afterwards, as before,
// and finds its links answered.
//
// `asking`, when given, is the node whose inference tip is running: it is
// never asked (the tip would be asked from inside itself).

namespace links {

inline const pyutil::Import Call{"astroid.nodes", "Call"};
inline const pyutil::Import Attribute{"astroid.nodes", "Attribute"};
inline const pyutil::Import Subscript{"astroid.nodes", "Subscript"};
inline const pyutil::Import Name{"astroid.nodes", "Name"};
inline const pyutil::Import AssignName{"astroid.nodes", "AssignName"};
inline const pyutil::Import Assign{"astroid.nodes", "Assign"};
inline const pyutil::Import AnnAssign{"astroid.nodes", "AnnAssign"};
inline const pyutil::Import UnaryOp{"astroid.nodes", "UnaryOp"};
inline const pyutil::Import BoolOp{"astroid.nodes", "BoolOp"};
inline const pyutil::Import BinOp{"astroid.nodes", "BinOp"};
inline const pyutil::Import Compare{"astroid.nodes", "Compare"};
inline const pyutil::Import IfExp{"astroid.nodes", "IfExp"};
inline const pyutil::Import NamedExpr{"astroid.nodes", "NamedExpr"};

// Enough for any chain written by hand; it bounds the walk in generated code.
inline constexpr std::size_t kMaxLinks = 256;

class Walk {
public:
    explicit Walk(py::handle asking) {
        if (asking) seen_.insert(asking.ptr());
    }

    // Walks the links below `node`; false when `node` is no link of a chain.
    bool below(py::handle node) {
        if (py::isinstance(node, *Call)) {
            walk(node.attr("func"));
        } else if (py::isinstance(node, *Attribute)) {
            walk(node.attr("expr"));
        } else if (py::isinstance(node, *Subscript)) {
            walk(node.attr("value"));
        } else if (py::isinstance(node, *Name)) {
            for (py::handle value : assigned_values(node)) walk(value);
        } else if (is_operation(node)) {
            for (py::handle operand : node.attr("get_children")()) walk(operand);
        } else {
            return false;
        }
        return true;
    }

private:
    std::unordered_set<PyObject *> seen_;

    // Asks `link` after the links below it.
    void walk(py::handle link) {
        if (seen_.size() >= kMaxLinks || !seen_.insert(link.ptr()).second) return;
        if (below(link)) ask(link);
    }

    static bool is_operation(py::handle node) {
        for (const pyutil::Import *kind : {&UnaryOp, &BoolOp, &BinOp, &Compare, &IfExp, &NamedExpr})
            if (py::isinstance(node, **kind)) return true;
        return false;
    }

    // The values of the plain assignments (`x = ...`, `x: T = ...`) that
    // bind the name where it is read.
    static py::list assigned_values(py::handle name) {
        py::list values;
        py::tuple found = name.attr("lookup")(name.attr("name"));
        for (py::handle binding : found[1]) {
            if (!py::isinstance(binding, *AssignName)) continue;
            py::object statement = binding.attr("parent");
            if (!py::isinstance(statement, *Assign) && !py::isinstance(statement, *AnnAssign)) continue;
            py::object value = statement.attr("value");
            if (!value.is_none()) values.append(value);
        }
        return values;
    }

    // Infers `link` to the end in a question of its own: astroid keeps only
    // a complete answer.  A failure is left to the question about the whole
    // expression, which meets it again and answers as it always did.
    static void ask(py::handle link) {
        try {
            for (py::handle value : link.attr("infer")(py::arg("context") = InferenceContext())) (void)value;
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
};

// Marks, for the running thread, that a walk is asking its links.  The
// questions a walk asks reach inference tips and predicates that would walk
// again from inside them, and so on, one nesting of inference inside another,
// until Python's recursion limit.  A walk asks innermost first, so a tip
// reached inside it finds its receiver's links answered already: only the
// outermost walk walks.  The mark lives in the thread's state dictionary,
// which every extension module of the package shares (each compiles its own
// copy of this header).
class WalkMark {
public:
    WalkMark() : state_(PyThreadState_GetDict()) {
        if (!state_) return;  // no thread state: nothing to mark, walk as usual
        int found = PyDict_Contains(state_, key().ptr());
        if (found < 0) throw py::error_already_set();
        outer_ = found == 0;
        if (outer_ && PyDict_SetItem(state_, key().ptr(), Py_True) != 0) throw py::error_already_set();
    }
    ~WalkMark() {
        if (state_ && outer_) {
            // Keep an error being raised; the mark goes in any case.
            PyObject *type, *value, *trace;
            PyErr_Fetch(&type, &value, &trace);
            if (PyDict_DelItem(state_, key().ptr()) != 0) PyErr_Clear();
            PyErr_Restore(type, value, trace);
        }
    }
    WalkMark(const WalkMark &) = delete;
    WalkMark &operator=(const WalkMark &) = delete;

    // Whether no walk was running when this one began.
    bool outermost() const { return !state_ || outer_; }

private:
    static const py::str &key() {
        static const py::str *text = new py::str("quillon.staticanalysis: asking links");
        return *text;
    }
    PyObject *state_;  // borrowed: the thread's own dictionary
    bool outer_ = false;
};

}  // namespace links

// Asks the links below `expression` (not `expression` itself, nor `asking`)
// innermost first, each in a question of its own; inside another walk it
// asks nothing.  It only prepares: where the walk fails (a name that cannot
// be looked up), nothing more is asked.
inline void ask_links_below(py::handle expression, py::handle asking = py::handle()) {
    links::WalkMark mark;
    if (!mark.outermost()) return;
    try {
        links::Walk(asking).below(expression);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// pylint's safe_infer of `expression`, the links below it asked first
// (`asking` as for ask_links_below), so that a long query-set chain is not cut
// short whichever question about it comes first.
inline py::object infer_links_first(py::handle expression, py::handle asking = py::handle()) {
    ask_links_below(expression, asking);
    return SafeInfer(expression);
}

}  // namespace helpers
