// Interop toolkit shared by every extension module of the package.
//
// Small, header-first helpers for the things each module does over and over:
// cached imports, dynamic Python classes with bound C++ methods, the
// "Exception family" filter, recursion guards and lazy iterators.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

namespace pyutil {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// Cached imports
// ---------------------------------------------------------------------------

// The one way a module reaches a Python name that is not its own C++ code:
// `module` or `module.attr`, imported on first use and kept for the life of
// the process.  Attributes read through it (`helpers.attr("is_model")`) are
// looked up at each call, as module globals would be.
//
// A module's own late-bound names (its tables, its functions handed to
// visitors) go through an Import of its own dotted name, bound in its init
// with `self_module.bind(m)`: the module is not importable before its init
// returns, and names are read on it at call time.
//
// The reference is deliberately leaked: a static py::object would be
// released after the interpreter has gone.
class Import {
public:
    constexpr Import(const char *module, const char *attr = nullptr) : module_(module), attr_(attr) {}

    py::handle get() const {
        if (!cache_) {
            py::object obj = py::module_::import(module_);
            if (attr_) obj = obj.attr(attr_);
            cache_ = obj.release().ptr();
        }
        return cache_;
    }
    // Binds the object this import stands for ahead of its first use; the
    // module's own init does so with the module itself.
    void bind(py::handle obj) const {
        if (cache_) return;
        cache_ = obj.inc_ref().ptr();
    }
    py::handle operator*() const { return get(); }
    py::object attr(const char *name) const { return get().attr(name); }
    template <typename... Args>
    py::object operator()(Args &&...args) const {
        return get()(std::forward<Args>(args)...);
    }

private:
    const char *module_;
    const char *attr_;
    mutable PyObject *cache_ = nullptr;
};

// What every extension module of the package does first in its init: binds
// its own Import and makes C++ conversion failures of a caller's value reach
// Python as TypeError (pybind11 would report them as RuntimeError).
void init_module(py::module_ &m, const Import &self_module);

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

// True for errors a predicate may swallow: the `Exception` family, not
// KeyboardInterrupt / SystemExit / GeneratorExit.
inline bool is_exception_family(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

// Whether `error` is an instance of any of the given classes.
inline bool matches_any(const py::error_already_set &error, std::initializer_list<py::handle> classes) {
    for (py::handle cls : classes)
        if (error.matches(cls)) return true;
    return false;
}

// Takes ownership of a new reference from the C API; NULL means a Python
// error is set, which is thrown.
inline py::object steal_or_throw(PyObject *raw) {
    if (!raw) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(raw);
}

// Raise a Python exception of class `cls` built from `args` (C++ side throw).
template <typename... Args>
[[noreturn]] inline void raise(py::handle cls, Args &&...args) {
    py::object exc = cls(std::forward<Args>(args)...);
    PyErr_SetObject(cls.ptr(), exc.ptr());
    throw py::error_already_set();
}

// Scoped use of the interpreter's recursion limit, so that deep or cyclic
// data ends with RecursionError instead of a C stack overflow.
class RecursionGuard {
public:
    explicit RecursionGuard(const char *where) {
        if (Py_EnterRecursiveCall(where)) throw py::error_already_set();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard &) = delete;
    RecursionGuard &operator=(const RecursionGuard &) = delete;
};

// Scoped pause of the cyclic garbage collector's automatic runs, for work
// whose many objects die together when it ends (a tree built, used and
// dropped).  Collections during such work walk objects that are all still
// alive and move them to the older generations, where dead they wait for a
// collection of the whole heap; after the pause they are freed with the
// young generation, by the first collection that the next allocation
// starts.  The setting the caller had comes back when the scope ends.
class CollectionPause {
public:
    CollectionPause() : was_enabled_(PyGC_Disable()) {}
    ~CollectionPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectionPause(const CollectionPause &) = delete;
    CollectionPause &operator=(const CollectionPause &) = delete;

private:
    int was_enabled_;
};

// ---------------------------------------------------------------------------
// Python semantics
// ---------------------------------------------------------------------------

inline bool truthy(py::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

inline py::object getattr_or_none(py::handle obj, const char *name) {
    return py::getattr(obj, name, py::none());
}

// Python's `a == b`, `a` the left operand (no identity shortcut, as `==`).
inline bool eq(py::handle a, py::handle b) {
    py::object r = py::reinterpret_steal<py::object>(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ));
    if (!r) throw py::error_already_set();
    return truthy(r);
}
inline bool eq(py::handle a, const char *text) { return eq(a, py::str(text)); }

// Python's `a > b`.
inline bool gt(py::handle a, py::handle b) {
    py::object r = py::reinterpret_steal<py::object>(PyObject_RichCompare(a.ptr(), b.ptr(), Py_GT));
    if (!r) throw py::error_already_set();
    return truthy(r);
}

// Python's `item in container`.
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The next item of a Python iterator, or an empty object when it is
// exhausted; an error raised by the iterator is thrown.
inline py::object next_or_empty(py::handle iterator) {
    PyObject *item = PyIter_Next(iterator.ptr());
    if (!item) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(item);
}

// `a, b = value`, with Python's errors for a value that does not unpack
// into two (TypeError for no iterable, ValueError for another length).
std::pair<py::object, py::object> unpack_pair(py::handle value);

// A caller's integer as a C++ integer, with Python's TypeError for a value
// that is no integer (a float, a text) and OverflowError past the range.
inline long long as_index(py::handle value) {
    py::object index = steal_or_throw(PyNumber_Index(value.ptr()));
    long long result = PyLong_AsLongLong(index.ptr());
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Runs `body` and closes the open Python file `file` however it ends; an
// error of the body is the one that goes on, not one of the close.
template <typename Body>
auto closing(py::handle file, Body body) -> decltype(body()) {
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
        } else {
            auto result = body();
            file.attr("close")();
            return result;
        }
    } catch (py::error_already_set &) {
        try {
            file.attr("close")();
        } catch (py::error_already_set &) {
            // The body's error is the one worth reporting.
        }
        throw;
    }
    if constexpr (std::is_void_v<decltype(body())>) file.attr("close")();
}

// Reads an open file whole and closes it, also when the read fails.
py::object read_and_close(py::object file);

// Reads a Python source file whole: the encoding comes from its BOM or coding
// cookie, else UTF-8 (tokenize.open), never the locale's encoding.
py::object read_python_source(py::handle path);

// ---------------------------------------------------------------------------
// Dynamic classes
// ---------------------------------------------------------------------------

// Builds a Python class with `type(name, bases, namespace)`, `__module__` and
// `__qualname__` set, so it pickles and prints as a class of the module.
//
//   auto cls = pyutil::ClassBuilder(m, "Checker", py::make_tuple(base))
//       .attr("name", "larkspur")
//       .method("visit_call", &visit_call, py::arg("node"))
//       .finish();
class ClassBuilder {
public:
    ClassBuilder(py::module_ module, const char *name, py::tuple bases = py::tuple(),
                 py::object metaclass = py::object())
        : module_(std::move(module)), name_(name), bases_(std::move(bases)),
          metaclass_(std::move(metaclass)) {
        ns_["__module__"] = module_.attr("__name__");
        ns_["__qualname__"] = py::str(name);
    }

    ClassBuilder &doc(const char *text) {
        ns_["__doc__"] = py::str(text);
        return *this;
    }
    ClassBuilder &attr(const char *key, py::object value) {
        ns_[key] = std::move(value);
        return *this;
    }
    // C++ values (texts, numbers); Python objects take the overload above.
    template <typename T, std::enable_if_t<!py::detail::is_pyobject<std::decay_t<T>>::value, int> = 0>
    ClassBuilder &attr(const char *key, T &&value) {
        ns_[key] = py::cast(std::forward<T>(value));
        return *this;
    }
    // A method bound to instances (receives `self` first).
    template <typename Func, typename... Extra>
    ClassBuilder &method(const char *key, Func &&f, const Extra &...extra) {
        methods_.emplace_back(key, [f = std::forward<Func>(f), extra...](py::handle cls, const char *k) {
            return py::cpp_function(f, py::name(function_name(k)), py::is_method(cls), extra...);
        });
        return *this;
    }
    // pybind11 takes any function named `__init__` or `__setstate__` for the
    // constructor of one of its own classes and would treat a plain instance as
    // one; such methods get another function name (the class attribute keeps
    // its own name).
    static const char *function_name(const char *key) {
        std::string k(key);
        if (k == "__init__") return "_init";
        if (k == "__setstate__") return "_setstate";
        return key;
    }
    // A static function stored on the class (`staticmethod`).
    template <typename Func, typename... Extra>
    ClassBuilder &static_method(const char *key, Func &&f, const Extra &...extra) {
        methods_.emplace_back(key, [f = std::forward<Func>(f), extra...](py::handle, const char *k) {
            py::object fn = py::cpp_function(f, py::name(k), extra...);
            return steal_or_throw(PyStaticMethod_New(fn.ptr()));
        });
        return *this;
    }

    // Creates the class, binds the methods, stores it on the module (unless
    // `store` is false) and returns it.
    py::object finish(bool store = true) {
        // type() picks the most derived metaclass of the bases itself.
        py::handle meta = metaclass_ ? py::handle(metaclass_) : py::handle(reinterpret_cast<PyObject *>(&PyType_Type));
        py::object cls = meta(py::str(name_), bases_, ns_);
        for (auto &[key, make] : methods_) py::setattr(cls, key.c_str(), make(cls, key.c_str()));
        if (store) module_.attr(name_.c_str()) = cls;
        return cls;
    }

private:
    py::module_ module_;
    std::string name_;
    py::tuple bases_;
    py::object metaclass_;
    py::dict ns_;
    std::vector<std::pair<std::string, std::function<py::object(py::handle, const char *)>>> methods_;
};

// ---------------------------------------------------------------------------
// Lazy iterators
// ---------------------------------------------------------------------------

// A Python iterator driven by a C++ step function: each `next()` calls the
// step, which returns the next value or std::nullopt when exhausted.  Nothing
// runs before the first `next()`, which keeps a generator's laziness.
using Step = std::function<std::optional<py::object>()>;

struct LazyIterator {
    Step step;
    bool done = false;
};

// Wraps a step function into an iterator object.  The iterator's Python type
// is registered once per process, by the first module that makes one.
py::object lazy_iterator(Step step);

// Builds a lazy iterator whose state is created at the first `next()`:
// `make_state()` returns a step function.
inline py::object lazy_generator(std::function<Step()> make_state) {
    auto state = std::make_shared<std::optional<Step>>();
    return lazy_iterator([state, make_state = std::move(make_state)]() -> std::optional<py::object> {
        if (!*state) *state = make_state();
        return (**state)();
    });
}

}  // namespace pyutil
