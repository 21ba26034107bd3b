// A module that cannot be built: one that does not decode is a syntax error
// at the line of its first undecodable byte, and in pylint's parallel
// workers a module that cannot be built is reported alone, as the
// one-process check reports it, while the run goes on.
#include "checker.hpp"

namespace engine {

namespace {

const pyutil::Import HIGH{"pylint.interfaces", "HIGH"};
const pyutil::Import AstroidBuildingError{"astroid.exceptions", "AstroidBuildingError"};

// The line (1-based) of the first byte of the file at `filepath` that does
// not decode as `encoding`; 0 where none is found (the file changed or went
// since).
py::int_ undecodable_line(py::handle filepath, py::handle encoding) {
    py::object data;
    try {
        data = pyutil::read_and_close(py::module_::import("io").attr("open")(filepath, "rb"));
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::int_(0);
    }
    try {
        data.attr("decode")(encoding);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
        py::object before = data[py::slice(py::int_(0), e.value().attr("start"), py::none())];
        return py::int_(before.attr("count")(py::bytes("\n")) + py::int_(1));
    }
    return py::int_(0);
}

}  // namespace

// pylint reports a module whose build fails with a building error as a fatal
// parse error, a record that the analysis leaves out.  A module that does not
// decode is a syntax error instead, as one whose encoding declaration is
// wrong is: astroid reads the declaration from the first two lines only, and
// a later byte that does not decode fails the build with a building error
// caused by the decoding error.  Every other message goes to pylint as it is.
void add_message(py::handle self, py::object msgid, py::args args, py::kwargs kwargs) {
    py::object base = super_of("Linter", self);
    if (pyutil::eq(msgid, "parse-error") || pyutil::eq(msgid, "F0010")) {
        py::object reported = kwargs.contains("args") ? py::object(kwargs["args"])
                              : py::len(args) >= 3     ? py::object(args[2])
                                                       : py::object(py::none());
        py::object cause = py::isinstance(reported, *AstroidBuildingError)
                               ? py::getattr(reported, "__cause__", py::none())
                               : py::object(py::none());
        if (PyObject_TypeCheck(cause.ptr(), reinterpret_cast<PyTypeObject *>(PyExc_UnicodeDecodeError))) {
            py::object filepath = py::getattr(reported, "filename", py::none());
            if (filepath.is_none()) filepath = self.attr("current_file");
            py::object encoding = cause.attr("encoding");
            py::int_ line = undecodable_line(filepath, encoding);
            base.attr("add_message")(
                "syntax-error", py::arg("line") = line, py::arg("col_offset") = py::none(),
                py::arg("args") = py::str("Parsing failed: 'line {} does not decode as {}'").format(line, encoding),
                py::arg("confidence") = *HIGH);
            return;
        }
    }
    base.attr("add_message")(msgid, *args, **kwargs);
}

// One module in one of pylint's parallel workers, as the one-process check
// takes each module: pylint's worker catches nothing, so that one module that
// astroid could not build (a sum of 500 terms exceeds the recursion limit in
// astroid's rebuilder) or a check that failed ended the whole run.  The
// one-process path reports such a module with a fatal record and goes on.
void check_single_file_item(py::handle self, py::object file) {
    py::object linter = py::reinterpret_borrow<py::object>(self);
    within(self.attr("_astroid_module_checker")(), [&](py::object check_astroid_module) {
        py::list files;
        files.append(file);
        linter.attr("_lint_files")(linter.attr("_get_asts")(files, py::none()), check_astroid_module);
    });
}

}  // namespace engine
