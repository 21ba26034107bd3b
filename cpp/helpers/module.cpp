// quillon.staticanalysis.helpers: the syntax-tree toolbox shared by the shims,
// project discovery, the lint engine, fix application and every checker.
#include "helpers.hpp"

namespace py = pybind11;

PYBIND11_MODULE(helpers, m) {
    m.doc() = "Helpers over astroid syntax trees shared by every part of the engine.";
    pyutil::init_module(m, helpers::self_module);

    // Load order: standard library, then astroid, asttokens, pylint.
    m.attr("Decimal") = py::module_::import("decimal").attr("Decimal");
    m.attr("attrgetter") = py::module_::import("operator").attr("attrgetter");
    m.attr("re") = py::module_::import("re");
    m.attr("astroid") = *helpers::astroid;
    m.attr("walk") = py::module_::import("asttokens.util").attr("walk");
    m.attr("ASTTokens") = py::module_::import("asttokens").attr("ASTTokens");
    m.attr("TransformVisitor") = py::module_::import("astroid.transforms").attr("TransformVisitor");
    m.attr("AstroidManager") = py::module_::import("astroid.manager").attr("AstroidManager");
    m.attr("safe_infer") = *helpers::safe_infer;
    m.attr("tok_name") = py::module_::import("token").attr("tok_name");

    // Older astroid releases export const_factory at the top level; newer ones
    // only from astroid.nodes.  Looked up from C++ a missing top-level name is
    // an AttributeError, from Python an ImportError: both mean "fall back".
    try {
        m.attr("const_factory") = helpers::astroid.attr("const_factory");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
        m.attr("const_factory") = py::module_::import("astroid.nodes").attr("const_factory");
    }

    py::set string_fields;
    for (const char *name : {"TextField", "CharField", "URLField", "EmailField", "SlugField"})
        string_fields.add(py::str(name));
    m.attr("DJANGO_STRING_FIELDS") = string_fields;
    py::set boolean_fields;
    for (const char *name : {"BooleanField", "NullBooleanField"}) boolean_fields.add(py::str(name));
    m.attr("DJANGO_BOOLEAN_FIELDS") = boolean_fields;

    helpers::bind_types(m);
    helpers::bind_predicates(m);
    helpers::bind_values(m);
    helpers::bind_editors(m);
    helpers::bind_atok(m);
    helpers::bind_utils(m);
}
