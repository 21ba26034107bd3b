// Counting the name prefixes that model names share.
#include "bellwort.hpp"

namespace bellwort {

namespace {

// For each value, and for each i from `min_length` up to (not including)
// its length, counts value[:i - 1]: with the default minimum of 4 a name of
// n characters counts its prefixes of 3 to n - 2 characters, never itself
// nor its prefix of n - 1.  The slice is Python's, so an end of -k drops k
// characters and an end at or before the start gives the empty text.
py::object get_longest_common_prefix(py::handle values, py::handle min_length) {
    py::object counts = Counter();
    long long start = pyutil::as_index(min_length);
    py::int_ one(1);
    for (py::handle value : values) {
        long long length = static_cast<long long>(py::len(value));
        for (long long i = start; i < length; ++i) {
            py::object prefix = pyutil::steal_or_throw(PySequence_GetSlice(value.ptr(), 0, i - 1));
            counts[prefix] = py::object(counts[prefix]) + one;
        }
    }
    return counts;
}

}  // namespace

void bind_prefixes(py::module_ &m) {
    m.def("get_longest_common_prefix", &get_longest_common_prefix, py::arg("values"), py::arg("min_length"),
          "Counts value[:i - 1] of every value for each i from min_length up to the value's length.");
}

}  // namespace bellwort
