#include "pyutil/pyutil.hpp"

namespace py = pybind11;

PYBIND11_MODULE(shims, m) { pyutil::register_lazy_iterator(m); }
