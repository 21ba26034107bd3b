#include "helpers.hpp"

namespace helpers {

void bind_editors(py::module_ &m) { (void)m; }

}  // namespace helpers
