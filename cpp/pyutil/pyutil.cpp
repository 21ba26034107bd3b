/*
 * Compiled part of the toolkit: it sets up a module's error translation, unpacks pairs, reads
 * files whole and gives C++ step functions a Python iterator type. Failed C API calls surface as
 * py::error_already_set, carrying the Python error already set. A lazy iterator holds its step
 * until that step ends or throws, then drops it.
 */
#include "pyutil.hpp"

namespace pyutil {

void init_module(py::module_ &m, const Import &self_module) {
    self_module.bind(m);
    // Only cast_error is caught; any other exception escapes the rethrow, and pybind11 passes it
    // to the next translator.
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const py::cast_error &e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        }
    });
}

std::pair<py::object, py::object> unpack_pair(py::handle value) {
    py::object it = steal_or_throw(PyObject_GetIter(value.ptr()));
    py::object items[2];
    for (int i = 0; i < 2; ++i) {
        PyObject *raw = PyIter_Next(it.ptr());
        if (!raw) {
            // A null item means either exhaustion or an error, and only the error indicator tells
            // them apart. Unpacking [7] gets here with i == 1 and reports "got 1".
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw py::error_already_set();
        }
        items[i] = py::reinterpret_steal<py::object>(raw);
    }
    // Asking for a third item is enough to detect excess, so even an endless iterator is refused
    // after three steps.
    if (PyObject *extra = PyIter_Next(it.ptr())) {
        Py_DECREF(extra);
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw py::error_already_set();
    }
    // The third request may have failed rather than found the end.
    if (PyErr_Occurred()) throw py::error_already_set();
    return {std::move(items[0]), std::move(items[1])};
}

py::object read_and_close(py::object file) {
    return closing(file, [&] { return file.attr("read")(); });
}

namespace {
const Import tokenize_open{"tokenize", "open"};
}  // namespace

py::object read_python_source(py::handle path) { return read_and_close(tokenize_open(path)); }

py::object lazy_iterator(Step step) {
    // One Python type for every module of the process: pybind11 finds a type
    // registered by another module of the same build through its shared
    // registry, so only the first caller registers it (in its own module).
    if (!py::detail::get_type_info(typeid(LazyIterator))) {
        py::module_ scope = py::module_::import("quillon.staticanalysis");
        py::class_<LazyIterator>(scope, "_LazyIterator")
            .def("__iter__", [](py::object self) { return self; })
            .def("__next__", [](LazyIterator &it) -> py::object {
                // Once done, step is empty and must not be called, so later calls stop here.
                if (it.done) throw py::stop_iteration();
                std::optional<py::object> value;
                try {
                    value = it.step();
                } catch (...) {
                    // A generator that raised is finished.
                    it.done = true;
                    it.step = nullptr;
                    throw;
                }
                if (!value) {
                    it.done = true;
                    it.step = nullptr;  // release captured state early
                    throw py::stop_iteration();
                }
                return *value;
            });
    }
    return py::cast(LazyIterator{std::move(step)});
}

}  // namespace pyutil
