// Module paths and small utilities that do not touch syntax trees: dotted
// module paths, advice links, the JSON default hook, template whitespace,
// middleware positions and reading a source file as lines.
#include "helpers.hpp"

namespace helpers {

namespace {

const pyutil::Import modpath_from_file_with_callback{"astroid.modutils",
                                                     "modpath_from_file_with_callback"};
const pyutil::Import environ{"os", "environ"};
const pyutil::Import builtins{"builtins"};
const pyutil::Import Decimal{"decimal", "Decimal"};
const pyutil::Import re_sub{"re", "sub"};

constexpr const char *kAdviceHostVariable = "QUILLON_ADVICE_HOST";

using pyutil::steal_or_throw;

py::object module_path_from_file(py::object path, py::object /*file: accepted, unused*/) {
    // Every directory on the way counts as a package, `__init__.py` or not.
    py::cpp_function every_directory([](py::handle, py::handle) { return true; });
    py::object parts = modpath_from_file_with_callback(path, py::none(),
                                                       py::arg("is_package_cb") = every_directory);
    return py::str(".").attr("join")(parts);
}

py::object get_module_name(py::handle module) {
    return module.attr("split")(".")[py::int_(-1)];
}

// The advice site's host is a deployment setting, read at each call.
py::object get_hyperlink(py::handle message_id) {
    py::object host = environ.attr("get")(kAdviceHostVariable);
    if (!pyutil::truthy(host)) {
        PyErr_Format(PyExc_RuntimeError,
                     "%s is not set: set it to the host of the advice site "
                     "(for instance advice.example.org) to build advice links",
                     kAdviceHostVariable);
        throw py::error_already_set();
    }
    py::object text = steal_or_throw(PyObject_Str(message_id.ptr()));
    py::object link = steal_or_throw(PyNumber_Add(py::str("https://").ptr(), host.ptr()));
    link = steal_or_throw(PyNumber_Add(link.ptr(), py::str("/advice/").ptr()));
    return steal_or_throw(PyNumber_Add(link.ptr(), text.ptr()));
}

py::object serializer(py::handle obj) {
    if (py::isinstance(obj, *Decimal)) return steal_or_throw(PyNumber_Long(obj.ptr()));
    if (py::isinstance(obj, reinterpret_cast<PyObject *>(&PySet_Type)))
        return steal_or_throw(PySequence_List(obj.ptr()));
    py::object type_name = py::type::handle_of(obj).attr("__name__");
    PyErr_Format(PyExc_TypeError, "Object of type %S is not JSON serializable", type_name.ptr());
    throw py::error_already_set();
}

py::object normalize_django_template(py::handle template_content) {
    return re_sub(R"(\s+)", " ", template_content);
}

py::object get_middleware_position(py::handle middlewares, py::handle middleware) {
    py::object index;
    try {
        index = middlewares.attr("index")(middleware);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return py::none();
    }
    py::object position = steal_or_throw(PyNumber_Add(index.ptr(), py::int_(1).ptr()));
    py::object length = py::int_(py::len(middlewares));
    py::object share = steal_or_throw(PyNumber_TrueDivide(py::int_(100).ptr(), length.ptr()));
    return steal_or_throw(PyNumber_Multiply(share.ptr(), position.ptr()));
}

// Text mode with the interpreter's default encoding and universal newlines;
// the file is closed whatever happens, as a `with` block would.  `open` is
// looked up at each call, as Python code finds its built-ins.
py::object read_code_from_file(py::handle path) {
    py::object file = builtins.attr("open")(path, "r");
    py::object stream = file.attr("__enter__")();
    py::object exit = file.attr("__exit__");
    py::object lines;
    try {
        lines = stream.attr("readlines")();
    } catch (py::error_already_set &e) {
        exit(e.type(), e.value(), e.trace());
        throw;
    }
    exit(py::none(), py::none(), py::none());
    return lines;
}

}  // namespace

void bind_utils(py::module_ &m) {
    m.def("module_path_from_file", &module_path_from_file, py::arg("path"), py::arg("file") = py::none(),
          "The dotted module path of the file at `path` below the module search path.");
    m.def("get_module_name", &get_module_name, py::arg("module"),
          "The last component of a dotted name.");
    m.def("get_hyperlink", &get_hyperlink, py::arg("message_id"),
          "The advice link of a message code: https://<QUILLON_ADVICE_HOST>/advice/<code>.");
    m.def("serializer", &serializer, py::arg("obj"),
          "Default hook of a JSON encoder: Decimal to int, set to list.");
    m.def("normalize_django_template", &normalize_django_template, py::arg("template_content"),
          "The text with every run of whitespace collapsed to one space.");
    m.def("get_middleware_position", &get_middleware_position, py::arg("middlewares"),
          py::arg("middleware"),
          "Where a middleware stands in a list, as a share of 100; None when it is absent.");
    m.def("read_code_from_file", &read_code_from_file, py::arg("path"),
          "The lines of a source file, each with its line end read as \"\\n\".");
}

}  // namespace helpers
