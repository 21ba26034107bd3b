// What the checker and the collecting tokenizers share of html.parser: the
// pinned raw-text tables and the start-tag dispatch by tag name.
#include "templates.hpp"

#include <tuple>

namespace templates {

void pin_raw_text_elements(pyutil::ClassBuilder &cls) {
    // Newer releases of html.parser treat more elements as raw text (and
    // textarea and title as escapable raw text); tags inside those would no
    // longer be seen.
    cls.attr("CDATA_CONTENT_ELEMENTS", py::make_tuple("script", "style"));
    cls.attr("RCDATA_CONTENT_ELEMENTS", py::tuple());
}

namespace {

// getattr(obj, name, None): only a missing attribute gives None.
py::object attribute_or_none(py::handle obj, py::handle name) {
    // Asked for most tags and missing for most: no AttributeError is made.
    PyObject *found = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    if (PyObject_GetOptionalAttr(obj.ptr(), name.ptr(), &found) < 0) throw py::error_already_set();
#else
    if (_PyObject_LookupAttr(obj.ptr(), name.ptr(), &found) < 0) throw py::error_already_set();
#endif
    if (!found) return py::none();
    return py::reinterpret_steal<py::object>(found);
}

}  // namespace

void dispatch_starttag(py::handle self, py::handle tag, py::handle attrs) {
    static PyObject *const prefix = PyUnicode_InternFromString("visit_");  // kept for the process
    py::object name = pyutil::steal_or_throw(PyUnicode_Concat(prefix, tag.ptr()));
    py::object visit = attribute_or_none(self, name);
    if (!visit.is_none()) visit(attrs);
}

void for_each_value(py::handle attrs, const char *attribute, const std::function<void(py::handle)> &each) {
    for (py::handle pair : attrs) {
        PyObject *p = pair.ptr();
        py::object name, value;
        if (PyTuple_CheckExact(p) && PyTuple_GET_SIZE(p) == 2) {
            name = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p, 0));
            value = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p, 1));
        } else {
            std::tie(name, value) = pyutil::unpack_pair(pair);
        }
        bool named = PyUnicode_CheckExact(name.ptr()) ? PyUnicode_CompareWithASCIIString(name.ptr(), attribute) == 0
                                                      : pyutil::eq(name, attribute);
        if (named) each(value);
    }
}

void alias_src_elements(py::handle cls) {
    static constexpr const char *elements[] = {"audio", "embed", "img", "input", "script", "source", "track", "video"};
    py::object shared = cls.attr("__dict__")["visit_element_with_src"];
    for (const char *element : elements) py::setattr(cls, (std::string("visit_") + element).c_str(), shared);
}

}  // namespace templates
