#include "pyutil/pyutil.hpp"

namespace py = pybind11;

PYBIND11_MODULE(larkspur, m) { pyutil::register_lazy_iterator(m); }
