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

// The value that `binding` takes when it is the target of a plain
// assignment (`x = ...`, `x: T = ...`); an empty object for any other
// binding (a parameter, a loop target, an augmented assignment, an import,
// a name unpacked from a tuple, an annotation without a value).
inline py::object plain_assigned_value(py::handle binding) {
    if (!py::isinstance(binding, *AssignName)) return py::object();
    py::object statement = binding.attr("parent");
    if (!py::isinstance(statement, *Assign) && !py::isinstance(statement, *AnnAssign)) return py::object();
    py::object value = statement.attr("value");
    return value.is_none() ? py::object() : value;
}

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
        for (py::handle binding : found[1])
            if (py::object value = plain_assigned_value(binding)) values.append(value);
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

// --- values that no earlier code changes ----------------------------------------
//
// pylint's safe_infer answers the first value when every value has one type,
// and astroid does not follow every change of state: a name bound to 0 and
// increased in a loop (`n += 1`) infers to 0 and 1, safe_infer answers 0; a
// list appended to is still empty for len(); `A.n += 1` outside the class
// and `nonlocal n` in a nested function leave what A.n and n infer to as
// they were.  A question that rests on the value itself, not its type, asks
// `always_equals`.

namespace fixed {

using links::BinOp;
using links::Name;
using links::UnaryOp;
inline const pyutil::Import Nonlocal{"astroid.nodes", "Nonlocal"};
inline const pyutil::Import FunctionDef{"astroid.nodes", "FunctionDef"};

// A constant written by hand takes a few nodes; generated code stops here.
inline constexpr std::size_t kMaxNodes = 64;

// Whether an expression is made of constants alone: a constant, the unary
// and binary operations over such expressions, and a name whose every
// binding in the scope that holds it (wherever in that scope) is a plain
// assignment (`n = ...`, `n: T = ...`) of such an expression, that no
// function nested in that scope declares nonlocal, and that a nested scope
// reads only where inference sees every binding.  Calls, attributes,
// subscripts, parameters, loop targets, imports and augmented assignments
// are not: their values rest on state that inference does not follow.
class ConstantsOnly {
public:
    bool holds(py::handle node) {
        if (py::isinstance(node, *InferenceConst)) return true;
        // A binding met again belongs to a cycle whose other links decide.
        if (!seen_.insert(node.ptr()).second) return true;
        if (seen_.size() > kMaxNodes) return false;
        if (py::isinstance(node, *UnaryOp)) return holds(node.attr("operand"));
        if (py::isinstance(node, *BinOp)) return holds(node.attr("left")) && holds(node.attr("right"));
        if (py::isinstance(node, *Name)) return name_holds(node);
        return false;
    }

private:
    std::unordered_set<PyObject *> seen_;

    bool name_holds(py::handle name) {
        py::object text = name.attr("name");
        auto [scope, found] = pyutil::unpack_pair(name.attr("lookup")(text));
        py::object bindings = scope.attr("locals").attr("get")(text);
        if (bindings.is_none() || !pyutil::truthy(bindings)) return false;
        // Read from a nested function, which may run at any time, the name
        // may hold any of its values; inference keeps only those bound last.
        if (!scope.is(name.attr("scope")()) && py::len(found) != py::len(bindings)) return false;
        for (py::handle binding : bindings) {
            py::object value = links::plain_assigned_value(binding);
            if (!value || !holds(value)) return false;
        }
        return !declared_nonlocal(scope, text);
    }

    // Whether a function nested in `scope` declares `name` nonlocal; only a
    // function's names can be (a module's or a class's never are, so a
    // module is not walked).
    static bool declared_nonlocal(py::handle scope, py::handle name) {
        if (!py::isinstance(scope, *FunctionDef)) return false;
        for (py::handle declaration : scope.attr("nodes_of_class")(*Nonlocal))
            if (pyutil::contains(declaration.attr("names"), name)) return true;
        return false;
    }
};

}  // namespace fixed

// Whether `expression` is `number` (Python's ==, so 0.0 and False are 0)
// whatever the code ran before it: it is made of constants alone (as
// fixed::ConstantsOnly tells) and every value it infers to is a constant
// equal to `number`, at least one, none uninferable.  A failing inference
// answers false.
inline bool always_equals(py::handle expression, py::handle number) {
    try {
        if (!fixed::ConstantsOnly().holds(expression)) return false;
        if (infers_to_itself(expression)) return pyutil::eq(expression.attr("value"), number);
        bool seen = false;
        for (py::handle value : expression.attr("infer")()) {
            if (!py::isinstance(value, *InferenceConst) || !pyutil::eq(value.attr("value"), number)) return false;
            seen = true;
        }
        return seen;
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

}  // namespace helpers
