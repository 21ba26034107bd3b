// Interop toolkit shared by every extension module of the package.
//
// Small, header-first helpers for the things each module does over and over:
// cached imports, dynamic Python classes with bound C++ methods, the
// "Exception family" filter, recursion guards and lazy iterators.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

namespace pyutil {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// Cached imports
// ---------------------------------------------------------------------------

// `module` or `module.attr`, imported on first use and kept for the life of
// the process.  The reference is deliberately leaked: a static py::object
// would be released after the interpreter has gone.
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

// The extension module itself, set once in its init, for names looked up on
// it at each call as module globals would be (tables, imported names, its own
// functions).  The reference is kept for the life of the process.
class ThisModule {
public:
    void set(const py::module_ &m) { ptr_ = m.inc_ref().ptr(); }
    py::module_ get() const { return py::reinterpret_borrow<py::module_>(ptr_); }
    py::handle operator*() const { return ptr_; }
    py::object attr(const char *name) const { return get().attr(name); }

private:
    PyObject *ptr_ = nullptr;
};

// A deliverable of the package reached through its Python module, so that
// every class keeps one identity and attributes are looked up late, at each
// call (`helpers().attr("is_model")(node)`).
inline py::module_ package_module(const char *dotted) { return py::module_::import(dotted); }

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

// True for errors a predicate may swallow: the `Exception` family, not
// KeyboardInterrupt / SystemExit / GeneratorExit.
inline bool is_exception_family(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

// Runs `fn`; an error of the Exception family yields `fallback`, anything
// else propagates.
template <typename F, typename R>
auto or_on_exception(F &&fn, R fallback) -> decltype(fn()) {
    try {
        return fn();
    } catch (py::error_already_set &e) {
        if (!is_exception_family(e)) throw;
        return fallback;
    }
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

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Reads an open text file whole and closes it, also when the read fails.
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
                 py::handle metaclass = py::handle())
        : module_(std::move(module)), name_(name), bases_(std::move(bases)),
          metaclass_(metaclass) {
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
            return py::object(py::reinterpret_steal<py::object>(PyStaticMethod_New(fn.ptr())));
        });
        return *this;
    }

    // Creates the class, binds the methods, stores it on the module (unless
    // `store` is false) and returns it.
    py::object finish(bool store = true) {
        // type() picks the most derived metaclass of the bases itself.
        py::handle meta = metaclass_ ? metaclass_ : py::handle(reinterpret_cast<PyObject *>(&PyType_Type));
        py::object cls = meta(py::str(name_), bases_, ns_);
        for (auto &[key, make] : methods_) py::setattr(cls, key.c_str(), make(cls, key.c_str()));
        if (store) module_.attr(name_.c_str()) = cls;
        return cls;
    }

private:
    py::module_ module_;
    std::string name_;
    py::tuple bases_;
    py::handle metaclass_;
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

// Registers the module-local iterator type; call once in each module's init.
void register_lazy_iterator(py::module_ &m);

// Wraps a step function into an iterator object.
inline py::object lazy_iterator(Step step) { return py::cast(LazyIterator{std::move(step)}); }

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
