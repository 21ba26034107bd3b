// Shared declarations of the urls module: the URL configuration checker, its
// two module questions and the reverse-lazy fix with its import repair.
#pragma once

#include "checkers/common/toolkit.hpp"

namespace urls {

namespace py = pybind11;

inline constexpr const char *kModuleName = "quillon.staticanalysis.checkers.urls";

// This module, for the names read at call time (the fix and its predicate
// handed to transform visitors, `ensure_import` called by the fix).
inline const pyutil::Import self_module{kModuleName};
using checkers::helpers;
using checkers::astroid;
inline const pyutil::Import resolvers{"django.urls.resolvers"};

// The node classes that more than one file asks about.
inline const pyutil::Import ImportFrom{"astroid", "ImportFrom"};
inline const pyutil::Import Name{"astroid", "Name"};
inline const pyutil::Import Module{"astroid", "Module"};
inline const pyutil::Import Lambda{"astroid", "Lambda"};  // FunctionDef derives from it

// Every code, once: symbol, description and the fix with its predicate.
extern const checkers::MessageTable messages;

// Whether the module binds `urlpatterns` and its first URL import brings in
// `path` (django.urls) or `url` (django.conf.urls).
py::object is_urls_module(py::handle module_node);

// Whether the callee is the bare name `path`, `re_path` or `url`.
bool is_url_call(py::handle call_node);

// A call of `reverse_lazy` that runs neither at import time nor, as far as
// can be told, while URL patterns are built, where `reverse` serves; the
// answer of is_misusing_reverse_lazy, which the fix renames by.  `known`, a
// dict kept for one module's walk, holds which functions and classes build
// URL patterns once asked; None asks afresh.
bool misuses_reverse_lazy(py::handle call_node, py::handle known = py::none());
py::object is_misusing_reverse_lazy(py::handle call_node);

// Each file binds its own names on the module, in the module's load order.
void bind_predicates(py::module_ &m);  // is_urls_module, is_misusing_reverse_lazy
void bind_checker(py::module_ &m);     // Checker
void bind_fix(py::module_ &m);         // transform_reverse_lazy_to_reverse, ensure_import

}  // namespace urls
