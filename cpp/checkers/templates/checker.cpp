// The template checker: reads each template, feeds it to the tokenizer and
// turns hard-coded site paths in start tags into findings.
#include "templates.hpp"

#include <string_view>

namespace templates {

// Collects one record for each attribute value that is a site path such as /static/a.css. Feeding
// a template drives the tokenizer, whose start tags reach the visit operations; these test values
// with is_hardcoded_path and report through add_message, which forwards to add_one_message. The
// steps share state on the checker object: check sets messages and current_file_path before
// feeding, and add_one_message reads both along with the tokenizer's position. Calls between the
// steps go through Python attributes, so a subclass can override them.
const checkers::MessageTable messages = {
    {"C7000", "hard-coded-url", "Check if hard-coded url is used in template"},
    {"C7001", "hard-coded-static-url", "Check if hard-coded static url is used in template"},
};

namespace {

// Stands for an omitted `args`, so that every record gets a mapping of its
// own rather than one default shared by all of them.
py::handle omitted() {
    // A bare object compared by identity, so an explicit None or empty mapping is not mistaken for
    // an omitted argument. The static keeps its reference for good, which keeps the borrowed
    // handle returned here valid.
    static PyObject *const sentinel = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type));
    return sentinel;
}

// --- Reading ---------------------------------------------------------------

// A carriage return followed by a line feed, and a lone carriage return, read
// as one line feed (UTF-8 never uses these bytes inside a character).
std::string translate_newlines(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r') {
            out.push_back('\n');
            // Skips the line feed of a pair, so that "a\r\nb\rc" gives "a\nb\nc" and line numbers
            // count each break once.
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The whole template as UTF-8 text with newline translation; nullopt when it
// does not decode.  Opening and reading errors reach the caller.
std::optional<py::object> read_template(py::handle path) {
    static const pyutil::Import open{"io", "open"};
    py::object data = pyutil::read_and_close(open(path, "rb"));
    char *buffer = nullptr;
    Py_ssize_t size = 0;
    // The buffer belongs to data, which must stay alive as long as the view below points into it.
    if (PyBytes_AsStringAndSize(data.ptr(), &buffer, &size) < 0) throw py::error_already_set();
    std::string_view bytes(buffer, static_cast<std::size_t>(size));
    std::string translated;
    // Templates without a carriage return are decoded straight from the bytes read, with no copy.
    if (bytes.find('\r') != std::string_view::npos) {
        translated = translate_newlines(bytes);
        // The view now points into translated, which is declared outside this block so that it
        // outlives the decoding.
        bytes = translated;
    }
    PyObject *text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (!text) {
        // Only a decoding failure means "skip this template"; other errors, such as running out of
        // memory, go on to the caller. The handled error must be cleared, or Python would find an
        // exception pending after a normal return.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw py::error_already_set();
        PyErr_Clear();
        return std::nullopt;
    }
    return py::reinterpret_steal<py::object>(text);
}

void report_path(py::handle self, py::handle value) {
    py::dict args;
    args["path"] = value;
    self.attr("add_message")("C7001", py::arg("args") = args);
}

// --- Checker methods ---------------------------------------------------------

void check(py::handle self, py::handle files) {
    // A fresh list for each run: findings of an earlier call are not carried over, and a list
    // already handed out is not changed.
    self.attr("messages") = py::list();
    for (py::handle path : files) {
        self.attr("current_file_path") = path;
        std::optional<py::object> text = read_template(path);
        if (!text) continue;
        self.attr("feed")(*text);
        self.attr("reset")();
    }
}

void add_message(py::handle self, py::object code, py::object args) {
    if (args.is(omitted())) args = py::dict();
    self.attr("add_one_message")(code, py::arg("args") = args);
}

void add_one_message(py::handle self, py::object code, py::object args) {
    if (args.is(omitted())) args = py::dict();
    // During a start tag the tokenizer's position is still where that tag begins, so a finding
    // points at the tag and not at the attribute. Lines count from 1, columns from 0.
    auto [line, column] = pyutil::unpack_pair(self.attr("getpos")());
    py::object entry = self.attr("msgs")[code];
    // The first item of the entry is the message text. With a mapping on the right, Python's %
    // accepts keys that the text does not use, so an extra "path" raises no error.
    py::object message = pyutil::steal_or_throw(PyNumber_Remainder(py::object(entry[py::int_(0)]).ptr(), args.ptr()));
    py::dict record;
    record["path"] = self.attr("current_file_path");
    record["line"] = line;
    record["message"] = message;
    record["type"] = py::none();
    record["column"] = column;
    record["module"] = py::none();
    record["symbol"] = py::none();
    record["hint"] = py::none();
    record["message-id"] = code;
    self.attr("messages").attr("append")(record);
}

void visit_a(py::handle self, py::handle attrs) {
    // No args are passed here, so add_message puts an empty mapping in place of the marker.
    for_each_value(attrs, "href", [&](py::handle value) {
        if (is_hardcoded_path(value)) self.attr("add_message")("C7000");
    });
}

void visit_link(py::handle self, py::handle attrs) {
    for_each_value(attrs, "href", [&](py::handle value) {
        if (is_hardcoded_path(value)) report_path(self, value);
    });
}

void visit_element_with_src(py::handle self, py::handle attrs) {
    for_each_value(attrs, "src", [&](py::handle value) {
        if (is_hardcoded_path(value)) report_path(self, value);
    });
}

}  // namespace

// A value of None, which the tokenizer gives for an attribute written without "=", is no path.
bool is_hardcoded_path(py::handle value) {
    if (value.is_none()) return false;
    PyObject *v = value.ptr();
    if (PyUnicode_Check(v)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(v);
        if (n == 0 || PyUnicode_READ_CHAR(v, 0) != '/') return false;  // also "/" alone below
        // "/" alone is the site root and is not reported; this test must come before the second
        // character is read.
        if (n == 1) return false;
        // "/static/a.css" answers true; "//cdn/a.css" answers false, because two slashes begin a
        // host name.
        return PyUnicode_READ_CHAR(v, 1) != '/';
    }
    // Not text: the same four tests through Python.
    if (!pyutil::truthy(value) || pyutil::eq(value, "/")) return false;
    return pyutil::truthy(value.attr("startswith")("/")) && !pyutil::truthy(value.attr("startswith")("//"));
}

void bind_checker(py::module_ &m) {
    // The default must be the very object that omitted() returns, since the methods recognise it
    // by identity; the signature shows it as {}.
    py::object args_default = py::reinterpret_borrow<py::object>(omitted());
    pyutil::ClassBuilder base(m, "BaseTemplateChecker", py::make_tuple(*HTMLParser));
    base.doc("Feeds templates to the HTML tokenizer and reports through visit_<tag> operations.");
    pin_raw_text_elements(base);
    base.method("check", &check, py::arg("files"))
        .method("add_message", &add_message, py::arg("code"), py::arg_v("args", args_default, "{}"))
        .method("add_one_message", &add_one_message, py::arg("code"), py::arg_v("args", args_default, "{}"))
        .method("handle_starttag", &dispatch_starttag, py::arg("tag"), py::arg("attrs"));
    // The base class is finished first because Checker takes the resulting class object as its
    // parent.
    py::object base_class = base.finish();

    py::object checker_class = pyutil::ClassBuilder(m, "Checker", py::make_tuple(base_class))
                             .doc("Reports hard-coded site paths in HTML templates.")
                             .attr("msgs", checkers::message_entries(messages))
                             .method("visit_a", &visit_a, py::arg("attrs"))
                             .method("visit_link", &visit_link, py::arg("attrs"))
                             .method("visit_element_with_src", &visit_element_with_src, py::arg("attrs"))
                             .finish();
    alias_src_elements(checker_class);

    m.def("is_hardcoded_path", [](py::handle value) { return is_hardcoded_path(value); }, py::arg("value"),
          "True for an absolute site path: begins with one slash and is more than the slash.");
}

}  // namespace templates
