// Django's default settings per known release.
#include "dependencies.hpp"

namespace dependencies {

namespace {

py::object get_default_django_settings(py::object version) {
    return global("DJANGO_SETTINGS_MAPPING").attr("get")(version, global("django_3_2"));
}

// Leaves out private names and names that are not upper case.
py::object omit_non_setting(py::object name) {
    if (pyutil::truthy(name.attr("startswith")("_"))) return py::bool_(true);
    return py::bool_(!pyutil::truthy(name.attr("isupper")()));
}

py::dict module_to_dict(py::object module, py::object omittable) {
    py::dict result;
    auto names = py::reinterpret_steal<py::object>(PyObject_Dir(module.ptr()));
    if (!names) throw py::error_already_set();
    for (py::handle name : names) {
        if (pyutil::truthy(omittable(name))) continue;
        result[name] = py::getattr(module, name);
    }
    return result;
}

}  // namespace

void bind_default_settings(py::module_ &m) {
    m.def("get_default_django_settings", &get_default_django_settings, py::arg("version"),
          "The module of Django's default settings for `version`; Django 3.2's for an unknown version.");
    // The default filter is made once, here, and only ever read.
    py::object omittable = py::cpp_function(&omit_non_setting, py::name("<lambda>"), py::scope(m), py::arg("k"));
    m.def("module_to_dict", &module_to_dict, py::arg("module"),
          py::arg_v("omittable", omittable, "module_to_dict.<locals>.<lambda>"),
          "The attributes of `module` that `omittable` does not leave out, by name (default: the "
          "upper-case names not beginning with an underscore).");
}

}  // namespace dependencies
