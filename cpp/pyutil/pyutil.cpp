#include "pyutil.hpp"

namespace pyutil {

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
