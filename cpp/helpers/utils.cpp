#include "helpers.hpp"

namespace helpers {

void bind_utils(py::module_ &m) { (void)m; }

}  // namespace helpers
