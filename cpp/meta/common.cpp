// Small tools shared by the discovery functions: source reading, the scoped
// settings parse, and a few Python-semantics shortcuts.
#include "meta.hpp"

namespace meta {

bool is_astroid(py::handle obj, const char *cls) {
    int r = PyObject_IsInstance(obj.ptr(), astroid.attr(cls).ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object exception_object(const py::error_already_set &e) {
    py::object value = e.value();
    if (e.trace()) {
        PyObject *tb = PyException_GetTraceback(value.ptr());
        if (tb)
            Py_DECREF(tb);
        else
            PyException_SetTraceback(value.ptr(), e.trace().ptr());
    }
    return value;
}

py::object build_settings_tree(py::handle source, py::handle modname, py::handle path) {
    py::object context = shims.attr("BuilderWithSettingsTransforms")();
    py::object builder = context.attr("__enter__")();
    py::object tree;
    try {
        if (modname)
            tree = builder.attr("string_build")(source, py::arg("modname") = modname,
                                                py::arg("path") = path);
        else
            tree = builder.attr("string_build")(source);
    } catch (py::error_already_set &e) {
        // The builder's exit removes its transforms and never swallows the
        // error: it goes on to the caller.
        context.attr("__exit__")(e.type(), e.value(), e.trace());
        throw;
    }
    context.attr("__exit__")(py::none(), py::none(), py::none());
    return tree;
}

py::object locate_module_file(py::handle modpath) {
    return file_from_modpath(modpath.attr("split")("."));
}

void log_debug(const py::str &message) { logger.attr("debug")(message); }

}  // namespace meta
