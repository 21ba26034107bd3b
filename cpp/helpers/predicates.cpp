#include "helpers.hpp"

namespace helpers {

void bind_predicates(py::module_ &m) { (void)m; }

}  // namespace helpers
