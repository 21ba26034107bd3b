#include "helpers.hpp"

namespace helpers {

void bind_atok(py::module_ &m) { (void)m; }

}  // namespace helpers
