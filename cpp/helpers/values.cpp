#include "helpers.hpp"

namespace helpers {

void bind_values(py::module_ &m) { (void)m; }

}  // namespace helpers
