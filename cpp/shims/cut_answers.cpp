// Answers cut short by astroid's inference budget.
//
// astroid gives each inference context a budget of inferred nodes, counted in
// one cell that the context and all its clones share (`_nodes_inferred`), and
// once it is spent `NodeNG.infer` answers Uninferable for every node not yet
// answered.  It keeps that answer in the process-wide inference cache under
// the node's ordinary key, where every later reader, in any context of any
// module's lint, takes it for the node's answer.  A question that happens to
// spend its budget (`Marker.__subclasses__()` walks every class of a module
// through one shared context) thus leaves the bases of those classes
// Uninferable for good, and which classes a later lint reads as models
// depends on which modules the process linted before.
//
// So `NodeNG.infer` keeps in that cache only answers that no budget cut
// short; the rest of astroid's step is unchanged:
//
// - A cut (the context's budget spent before the node's values are all read)
//   and every hand-out of a cut-short answer are counted.  A node's answer is
//   cut short when such an event happens while its own inference runs: its
//   own cut, a cut deep inside it (even in a fresh context that an inner step
//   made, whose Uninferable reaches this answer through the values it reads),
//   or a cut-short answer it reads.  Events while its inference waits for the
//   consumer to ask for the next value are not its own.
// - A cut-short answer is kept for the context that computed it and its
//   clones, in a table that hangs on their shared budget cell and goes with
//   it: callers within that question find it, as they found it in the cache
//   (that is what stops them re-inferring, exponentially, what the spent
//   budget cut), and no later question does.  The process-wide cache is read
//   first, so a complete answer found there serves every context.
// - astroid keeps an inference tip's values for a node, whatever the question,
//   in the tips' own cache (`astroid.inference_tip._cache`).  A tip's values
//   that such an event cut short while the tip ran are not kept there either:
//   the next question asks the tip again.
// - The limit of values per node (`max_inferable_values`) is no budget: it
//   cuts a node's answer alike in any context, and that answer is kept as
//   before.
//
// Everything else is astroid's `NodeNG.infer`, step for step: the context the
// node finds in `extra_context`, explicit inference tips (their values counted
// in the budget), no cache without a context, the budget count after each
// value that the consumer has taken, the limits, nothing done before the first
// value is asked for, and exceptions passing through (a failed inference keeps
// nothing).  It is a plain C method and iterator type rather than a pybind11
// function and pyutil's lazy iterator: every inference of the process goes
// through it, several times per node asked, and their dispatch would cost
// more than astroid's own generator.
#include "shims.hpp"

#include <cstdint>
#include <vector>

namespace shims {

namespace {

const pyutil::Import NodeNG{"astroid.nodes", "NodeNG"};
const pyutil::Import AstroidManager{"astroid.manager", "AstroidManager"};

// Events that cut an answer short: budget cuts, and hand-outs of answers they
// cut.  The count and the tips running (below) are process-wide and kept for
// one thread: an answer counts as cut short by the events between its start
// and its end, so the inferences of two threads interleaving (each releasing
// the GIL between steps) would count each other's events.  The engine runs one
// analysis at a time per process (README, "Use from Python").
std::uint64_t cut_events = 0;

// Attribute names, interned once, and the objects the steps use, looked up
// at load: a step runs inside CPython's own calls, where no C++ exception
// may pass and no import may run with an error set.  Kept for the life of
// the process.
struct Names {
    PyObject *extra_context, *get, *explicit_inference, *infer_, *context, *lookupname, *callcontext,
        *boundnode, *inferred, *nodes_inferred, *max_inferred, *budget_cell, *max_inferable_values;
    PyObject *context_keyword;  // ("context",), for calls that name it
    PyObject *no_args;          // ()
    PyObject *uninferable, *use_inference_default, *astroid_manager;
};
Names names;

PyObject *intern(const char *text) {
    PyObject *name = PyUnicode_InternFromString(text);
    if (!name) throw py::error_already_set();
    return name;
}

// --- the budget cell's table of cut-short answers -------------------------------
//
// The cell is the one-item list `[count]` that a context and its clones share;
// the table goes after the count, where astroid reads nothing.  A cell of
// another shape gets no table: its cut-short answers are kept nowhere.

// The context's table, or nullptr when it has none (and `create` is false, or
// the cell takes none).  New reference; nullptr with an error set on failure.
PyObject *cut_table(PyObject *context, bool create, bool &failed) {
    failed = false;
    PyObject *cell = PyObject_GetAttr(context, names.budget_cell);
    if (!cell) {
        failed = true;
        return nullptr;
    }
    PyObject *table = nullptr;
    if (PyList_CheckExact(cell)) {
        Py_ssize_t size = PyList_GET_SIZE(cell);
        if (size == 2 && PyDict_CheckExact(PyList_GET_ITEM(cell, 1))) {
            table = Py_NewRef(PyList_GET_ITEM(cell, 1));
        } else if (size == 1 && create) {
            table = PyDict_New();
            if (!table || PyList_Append(cell, table) != 0) {
                Py_XDECREF(table);
                table = nullptr;
                failed = true;
            }
        }
    }
    Py_DECREF(cell);
    return table;
}

// --- the inference tips' cache ----------------------------------------------------
//
// astroid's tip wrapper writes None under (tip, node) when the tip starts (a
// tip asked again for the node from inside itself then defers to astroid's own
// inference) and the tip's values when it ends; a tip that fails leaves the
// None, and astroid's own inference answers for the node from then on.  The
// shims' cache, a dict in the place of astroid's, notes the events when a tip
// starts; when the tip ends, its values are kept only if no event happened
// while it ran, and when it fails, its None is kept only then.  Otherwise the
// node is left without an entry, and the next question asks the tip again.
// Every other use is a dict's.

const pyutil::Import inference_tip{"astroid.inference_tip"};

// The tips that started and have not ended, innermost last: their cache key
// (owned) and the events counted when each started.
struct RunningTip {
    PyObject *key;
    std::uint64_t start;
};
std::vector<RunningTip> running_tips;

PyObject *tip_cache = nullptr;  // the shims' cache, once in place

// Called when a node's tip has answered or failed: the tips started since
// `height` that are still noted have ended, and one that failed after an
// event leaves no None behind.  The error being raised, if any, goes on.
void settle_tips(std::size_t height) {
    if (running_tips.size() <= height) return;
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    while (running_tips.size() > height) {
        RunningTip tip = running_tips.back();
        running_tips.pop_back();
        if (tip_cache && tip.start != cut_events && PyDict_GetItemWithError(tip_cache, tip.key) == Py_None)
            PyDict_DelItem(tip_cache, tip.key);
        PyErr_Clear();
        Py_DECREF(tip.key);
    }
    PyErr_Restore(type, value, trace);
}

void tip_cache_setitem(py::handle cache, py::handle key, py::handle value) {
    if (value.is_none()) {
        running_tips.push_back({py::reinterpret_borrow<py::object>(key).release().ptr(), cut_events});
    } else {
        // The tip that ends is the innermost running one of its key; any
        // noted after it ran inside it and failed.
        for (std::size_t i = running_tips.size(); i-- > 0;) {
            if (!pyutil::eq(running_tips[i].key, key)) continue;
            const bool cut_short = running_tips[i].start != cut_events;
            settle_tips(i);  // takes its None away when cut short
            if (cut_short) return;
            break;
        }
    }
    if (PyDict_SetItem(cache.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

// --- the iterator -----------------------------------------------------------------

enum class State : unsigned char {
    Start,        // nothing done yet
    Relay,        // passing the values of `source` on
    Compute,      // reading the node's own inference, no value taken yet
    ComputeNext,  // the consumer took a value: count it, then read on
    Keep,         // the cut's Uninferable was taken: keep the answer, end
    Done,
};

struct Inference {
    PyObject_HEAD
    PyObject *node;
    PyObject *context;  // as given, then the one extra_context names
    PyObject *kwargs;   // nullptr or a dict
    PyObject *source;   // iterator whose values are passed on or read
    PyObject *key;      // cache key while computing
    PyObject *results;  // values read so far while computing
    Py_ssize_t index;
    Py_ssize_t limit;
    PyObject *limit_object;  // a limit that is no integer, compared as Python does
    State state;
    bool cut_short;  // an event happened while this inference ran
    bool running;
};

PyTypeObject *inference_type = nullptr;

// The references an iteration holds until it ends; the node is held until
// the iterator goes.
constexpr PyObject *Inference::*iteration_state[] = {&Inference::context, &Inference::kwargs,
                                                     &Inference::source,  &Inference::key,
                                                     &Inference::results, &Inference::limit_object};

void clear_state(Inference *it) {
    for (PyObject *Inference::*field : iteration_state) Py_CLEAR(it->*field);
}

int inference_traverse(Inference *it, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(it));
    Py_VISIT(it->node);
    for (PyObject *Inference::*field : iteration_state) Py_VISIT(it->*field);
    return 0;
}

int inference_clear(Inference *it) {
    Py_CLEAR(it->node);
    clear_state(it);
    return 0;
}

void inference_dealloc(Inference *it) {
    PyTypeObject *type = Py_TYPE(it);
    PyObject_GC_UnTrack(it);
    inference_clear(it);
    PyObject_GC_Del(it);
    Py_DECREF(type);
}

// Ends the iteration: nothing more is read.  Returns nullptr, keeping the
// error that is set, if any (a finished generator raises StopIteration after).
PyObject *finish(Inference *it) {
    it->state = State::Done;
    clear_state(it);
    return nullptr;
}

// `node._infer(context=context, **kwargs)`, as an iterator.
PyObject *own_inference(Inference *it) {
    PyObject *values;
    if (!it->kwargs) {
        PyObject *args[] = {it->node, it->context};
        values = PyObject_VectorcallMethod(names.infer_, args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           names.context_keyword);
    } else {
        PyObject *method = PyObject_GetAttr(it->node, names.infer_);
        if (!method) return nullptr;
        PyObject *kwargs = PyDict_Copy(it->kwargs);
        if (kwargs && PyDict_SetItem(kwargs, names.context, it->context) == 0)
            values = PyObject_Call(method, names.no_args, kwargs);
        else
            values = nullptr;
        Py_XDECREF(kwargs);
        Py_DECREF(method);
    }
    if (!values) return nullptr;
    PyObject *iterator = PyObject_GetIter(values);
    Py_DECREF(values);
    return iterator;
}

// `tip(node, context, **kwargs)`.
PyObject *call_tip(Inference *it, PyObject *tip) {
    PyObject *args[] = {it->node, it->context};
    if (!it->kwargs) return PyObject_Vectorcall(tip, args, 2, nullptr);
    return PyObject_VectorcallDict(tip, args, 2, it->kwargs);
}

// `context.nodes_inferred += amount`, through astroid's property.
int count_inferred(PyObject *context, Py_ssize_t amount) {
    PyObject *count = PyObject_GetAttr(context, names.nodes_inferred);
    if (!count) return -1;
    PyObject *step = PyLong_FromSsize_t(amount);
    PyObject *sum = step ? PyNumber_Add(count, step) : nullptr;
    Py_DECREF(count);
    Py_XDECREF(step);
    if (!sum) return -1;
    int status = PyObject_SetAttr(context, names.nodes_inferred, sum);
    Py_DECREF(sum);
    return status;
}

// `context.nodes_inferred > context.max_inferred`: 1, 0, or -1 on error.
int budget_spent(PyObject *context) {
    PyObject *count = PyObject_GetAttr(context, names.nodes_inferred);
    if (!count) return -1;
    PyObject *maximum = PyObject_GetAttr(context, names.max_inferred);
    if (!maximum) {
        Py_DECREF(count);
        return -1;
    }
    int spent = PyObject_RichCompareBool(count, maximum, Py_GT);
    Py_DECREF(count);
    Py_DECREF(maximum);
    return spent;
}

// `key in cache` and `cache[key]`: a new reference to the answer, or nullptr
// (with an error set when the lookup failed).
PyObject *cached_answer(PyObject *cache, PyObject *key) {
    if (PyDict_CheckExact(cache)) {
        PyObject *answer = PyDict_GetItemWithError(cache, key);
        return Py_XNewRef(answer);
    }
    int found = PySequence_Contains(cache, key);
    if (found <= 0) return nullptr;
    return PyObject_GetItem(cache, key);
}

PyObject *relay(Inference *it) {
    PyObject *value = PyIter_Next(it->source);
    if (!value) return finish(it);
    return value;
}

// Passes the values of `values` on (a cached answer, a tip's values).
PyObject *relay_from(Inference *it, PyObject *values) {
    it->source = PyObject_GetIter(values);
    if (!it->source) return finish(it);
    it->state = State::Relay;
    return relay(it);
}

// Keeps the answer read: in the process-wide cache when nothing cut it
// short, else in the table of the context's budget cell.
PyObject *keep(Inference *it) {
    PyObject *answer = PyList_AsTuple(it->results);
    if (!answer) return finish(it);
    if (!it->cut_short) {
        if (PyObject *cache = PyObject_GetAttr(it->context, names.inferred)) {
            PyObject_SetItem(cache, it->key, answer);
            Py_DECREF(cache);
        }
    } else {
        bool failed;
        if (PyObject *table = cut_table(it->context, true, failed)) {
            PyDict_SetItem(table, it->key, answer);
            Py_DECREF(table);
        }
    }
    Py_DECREF(answer);
    return finish(it);  // the error of a failed write, if any, goes on
}

// `i >= limit` for the value just read: 1, 0, or -1 on error.
int past_limit(Inference *it) {
    if (!it->limit_object) return it->index >= it->limit;
    PyObject *index = PyLong_FromSsize_t(it->index);
    if (!index) return -1;
    int past = PyObject_RichCompareBool(index, it->limit_object, Py_GE);
    Py_DECREF(index);
    return past;
}

// One step of the node's own inference: the next value, the cut, or the end.
PyObject *compute(Inference *it) {
    const std::uint64_t before = cut_events;
    PyObject *value = nullptr;
    bool cut = false;
    if (it->state == State::ComputeNext && count_inferred(it->context, 1) != 0) return finish(it);
    value = PyIter_Next(it->source);
    if (!value) {
        if (PyErr_Occurred()) return finish(it);
        if (cut_events != before) it->cut_short = true;
        return keep(it);
    }
    int too_many = past_limit(it);
    if (too_many < 0) {
        Py_DECREF(value);
        return finish(it);
    }
    if (too_many) {
        cut = true;  // too many values: the same cut in any context
    } else {
        int spent = budget_spent(it->context);
        if (spent < 0) {
            Py_DECREF(value);
            return finish(it);
        }
        if (spent) {
            cut = true;
            ++cut_events;
        }
    }
    if (cut_events != before) it->cut_short = true;
    if (cut) {
        Py_DECREF(value);
        value = Py_NewRef(names.uninferable);
        it->state = State::Keep;
    } else {
        ++it->index;
        it->state = State::ComputeNext;
    }
    if (PyList_Append(it->results, value) != 0) {
        Py_DECREF(value);
        return finish(it);
    }
    return value;
}

// The first step: what astroid's generator does before its first value.
PyObject *start(Inference *it) {
    if (it->context != Py_None) {
        PyObject *extra = PyObject_GetAttr(it->context, names.extra_context);
        if (!extra) return finish(it);
        PyObject *chosen = PyObject_CallMethodObjArgs(extra, names.get, it->node, it->context, nullptr);
        Py_DECREF(extra);
        if (!chosen) return finish(it);
        Py_SETREF(it->context, chosen);
    }

    PyObject *tip = PyObject_GetAttr(it->node, names.explicit_inference);
    if (!tip) return finish(it);
    if (tip != Py_None) {
        const std::size_t height = running_tips.size();
        PyObject *values = call_tip(it, tip);
        PyObject *list = values ? PySequence_List(values) : nullptr;
        Py_XDECREF(values);
        settle_tips(height);
        Py_DECREF(tip);
        if (list) {
            if (it->context != Py_None && count_inferred(it->context, PyList_GET_SIZE(list)) != 0) {
                Py_DECREF(list);
                return finish(it);
            }
            PyObject *value = relay_from(it, list);
            Py_DECREF(list);
            return value;
        }
        if (!PyErr_ExceptionMatches(names.use_inference_default)) return finish(it);
        PyErr_Clear();  // the tip defers to the node's own inference
    } else {
        Py_DECREF(tip);
    }

    int has_context = PyObject_IsTrue(it->context);
    if (has_context < 0) return finish(it);
    if (!has_context) {
        it->source = own_inference(it);
        if (!it->source) return finish(it);
        it->state = State::Relay;
        return relay(it);
    }

    PyObject *lookupname = PyObject_GetAttr(it->context, names.lookupname);
    PyObject *callcontext = lookupname ? PyObject_GetAttr(it->context, names.callcontext) : nullptr;
    PyObject *boundnode = callcontext ? PyObject_GetAttr(it->context, names.boundnode) : nullptr;
    if (boundnode) it->key = PyTuple_Pack(4, it->node, lookupname, callcontext, boundnode);
    Py_XDECREF(lookupname);
    Py_XDECREF(callcontext);
    Py_XDECREF(boundnode);
    if (!it->key) return finish(it);

    PyObject *cache = PyObject_GetAttr(it->context, names.inferred);
    if (!cache) return finish(it);
    PyObject *answer = cached_answer(cache, it->key);
    Py_DECREF(cache);
    if (!answer && PyErr_Occurred()) return finish(it);
    if (!answer) {
        bool failed;
        PyObject *table = cut_table(it->context, false, failed);
        if (failed) return finish(it);
        if (table) {
            answer = Py_XNewRef(PyDict_GetItemWithError(table, it->key));
            Py_DECREF(table);
            if (!answer && PyErr_Occurred()) return finish(it);
            if (answer) ++cut_events;  // a cut-short answer handed out
        }
    }
    if (answer) {
        PyObject *value = relay_from(it, answer);
        Py_DECREF(answer);
        return value;
    }

    PyObject *limit = PyObject_GetAttr(names.astroid_manager, names.max_inferable_values);
    if (!limit) return finish(it);
    if (PyLong_Check(limit)) {
        it->limit = PyNumber_AsSsize_t(limit, nullptr);  // clamped: a bound all the same
        Py_DECREF(limit);
        if (it->limit == -1 && PyErr_Occurred()) return finish(it);
    } else {
        it->limit_object = limit;
    }
    it->results = PyList_New(0);
    if (!it->results) return finish(it);
    it->source = own_inference(it);
    if (!it->source) return finish(it);
    it->state = State::Compute;
    return compute(it);
}

PyObject *inference_next(Inference *it) {
    if (it->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    it->running = true;
    PyObject *value = nullptr;
    switch (it->state) {
        case State::Start: value = start(it); break;
        case State::Relay: value = relay(it); break;
        case State::Compute:
        case State::ComputeNext: value = compute(it); break;
        case State::Keep: value = keep(it); break;
        case State::Done: break;
    }
    it->running = false;
    return value;
}

// `NodeNG.infer(self, context=None, **kwargs)`: a method descriptor, so that
// `node.infer(...)` binds as fast as astroid's own function.
PyObject *infer(PyObject *node, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    if (nargs > 1) {
        PyErr_Format(PyExc_TypeError, "infer() takes from 1 to 2 positional arguments but %zd were given",
                     nargs + 1);
        return nullptr;
    }
    PyObject *context = nargs == 1 ? args[0] : nullptr;
    PyObject *kwargs = nullptr;
    Py_ssize_t named = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < named; ++i) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, i);
        PyObject *value = args[nargs + i];
        if (PyUnicode_Compare(name, names.context) == 0) {
            if (context) {
                Py_XDECREF(kwargs);
                PyErr_SetString(PyExc_TypeError, "infer() got multiple values for argument 'context'");
                return nullptr;
            }
            context = value;
            continue;
        }
        if (!kwargs && !(kwargs = PyDict_New())) return nullptr;
        if (PyDict_SetItem(kwargs, name, value) != 0) {
            Py_DECREF(kwargs);
            return nullptr;
        }
    }
    Inference *it = PyObject_GC_New(Inference, inference_type);
    if (!it) {
        Py_XDECREF(kwargs);
        return nullptr;
    }
    it->node = Py_NewRef(node);
    it->context = Py_NewRef(context ? context : Py_None);
    it->kwargs = kwargs;
    it->source = it->key = it->results = nullptr;
    it->limit_object = nullptr;
    it->index = it->limit = 0;
    it->state = State::Start;
    it->cut_short = it->running = false;
    PyObject_GC_Track(it);
    return reinterpret_cast<PyObject *>(it);
}

PyMethodDef infer_def = {
    "infer", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&infer)),
    METH_FASTCALL | METH_KEYWORDS,
    "infer($self, /, context=None, **kwargs)\n--\n\n"
    "Get a generator of the inferred values (astroid's NodeNG.infer); an answer that the\n"
    "context's inference budget cut short is kept for that context alone."};

PyType_Slot inference_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(&inference_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(&inference_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(&inference_clear)},
    {Py_tp_iter, reinterpret_cast<void *>(&PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void *>(&inference_next)},
    {0, nullptr},
};

PyType_Spec inference_spec = {
    "quillon.staticanalysis.shims.Inference",
    sizeof(Inference),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    inference_slots,
};

}  // namespace

void bind_cut_answers(py::module_ &m) {
    for (auto [field, text] : {std::pair{&Names::extra_context, "extra_context"},
                               {&Names::get, "get"},
                               {&Names::explicit_inference, "_explicit_inference"},
                               {&Names::infer_, "_infer"},
                               {&Names::context, "context"},
                               {&Names::lookupname, "lookupname"},
                               {&Names::callcontext, "callcontext"},
                               {&Names::boundnode, "boundnode"},
                               {&Names::inferred, "inferred"},
                               {&Names::nodes_inferred, "nodes_inferred"},
                               {&Names::max_inferred, "max_inferred"},
                               {&Names::budget_cell, "_nodes_inferred"},
                               {&Names::max_inferable_values, "max_inferable_values"}})
        names.*field = intern(text);
    names.context_keyword = pyutil::steal_or_throw(PyTuple_Pack(1, names.context)).release().ptr();
    names.no_args = pyutil::steal_or_throw(PyTuple_New(0)).release().ptr();
    names.uninferable = Uninferable.get().ptr();
    names.use_inference_default = UseInferenceDefault.get().ptr();
    names.astroid_manager = AstroidManager.get().ptr();
    inference_type = reinterpret_cast<PyTypeObject *>(pyutil::steal_or_throw(PyType_FromSpec(&inference_spec)).release().ptr());
    py::object descriptor = pyutil::steal_or_throw(
        PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(NodeNG.get().ptr()), &infer_def));
    m.attr("infer") = descriptor;

    pyutil::ClassBuilder(m, "TipCache", py::make_tuple(py::reinterpret_borrow<py::object>(
                                            reinterpret_cast<PyObject *>(&PyDict_Type))))
        .doc("astroid's cache of inference tips' values, which keeps no values that an\n"
             "inference budget cut short while the tip ran.")
        .method("__setitem__", &tip_cache_setitem, py::arg("key"), py::arg("value"))
        .finish();
}

void register_cut_answers(py::module_ &m) {
    py::setattr(*NodeNG, "infer", m.attr("infer"));
    // The tips' wrapper reads the cache as a global of its module at each call.
    py::object cache = m.attr("TipCache")(inference_tip.attr("_cache"));
    py::setattr(*inference_tip, "_cache", cache);
    tip_cache = cache.release().ptr();
}

}  // namespace shims
