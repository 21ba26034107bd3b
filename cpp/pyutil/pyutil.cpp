#include "pyutil.hpp"

namespace pyutil {

py::object read_and_close(py::object file) {
    py::object text;
    try {
        text = file.attr("read")();
    } catch (py::error_already_set &) {
        try {
            file.attr("close")();
        } catch (py::error_already_set &) {
            // The read error is the one worth reporting.
        }
        throw;
    }
    file.attr("close")();
    return text;
}

py::object read_python_source(py::handle path) {
    static const Import tokenize_open{"tokenize", "open"};
    return read_and_close(tokenize_open(path));
}

void register_lazy_iterator(py::module_ &m) {
    py::class_<LazyIterator>(m, "_lazy_iterator", py::module_local())
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](LazyIterator &it) -> py::object {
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

}  // namespace pyutil
