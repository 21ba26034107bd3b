// Module names: each linted file is named from its own package directory,
// as it is named when linted alone, at any number of jobs and in any process.
#include "checker.hpp"

namespace engine {

namespace {

const pyutil::Import discover_package_path{"pylint.lint.expand_modules", "discover_package_path"};
const pyutil::Import realpath{"os.path", "realpath"};

}  // namespace

// The package directories of `entries` (pylint's: the nearest directory up
// from each file without an `__init__.py`, or its source root), each once,
// the deepest first.  Where a file's chain of `__init__.py` files reaches
// the project root (a root that holds an `__init__.py`), the root is its
// package directory: a name that took the directory above would change with
// the place the project was checked out into (`checkout.blog.models`).
py::list package_directories(py::handle linter, py::handle entries) {
    py::object roots = linter.attr("config").attr("source_roots");
    py::object root = project_root(linter);
    py::set directories;
    for (py::handle entry : entries) {
        py::object directory = discover_package_path(entry, roots);
        if (!pyutil::eq(directory, root) && within_directory(root, directory) &&
            within_directory(realpath(entry), root))
            directory = root;
        directories.add(directory);
    }
    py::object Path = global("Path");
    py::cpp_function depth_first(
        [Path](py::handle directory) {
            return py::make_tuple(-static_cast<Py_ssize_t>(py::len(Path(directory).attr("parts"))), directory);
        },
        py::arg("directory"));
    return py::module_::import("builtins").attr("sorted")(directories, py::arg("key") = depth_first);
}

// The file descriptors of a run, each module named from its own package
// directory (`admin_views.tests` for `tests/admin_views/tests.py` where
// `tests/` has no `__init__.py`), as it is named when linted alone, at any
// number of jobs and in any process.  pylint names them on `sys.path` as it
// stands: its parallel check without the files' package directories on it,
// so that a project kept one directory down with a package named like that
// directory inside it (`repo/mysite/mysite/settings.py`) gets
// `mysite.shop.views` for `repo/mysite/shop/views.py`, whose
// `from .models import ...` the worker (which has `repo/mysite` first on its
// path) then looks for in the inner package and does not find; its
// one-process check with them ahead in the order of a set of texts, which
// changes from process to process, so that the same file was named
// `tests.admin_views.tests` in one run and `admin_views.tests` in the next.
// The list is made when the first descriptor is asked for.
py::object iterate_file_descrs(py::handle self, py::object files_or_modules) {
    py::object linter = py::reinterpret_borrow<py::object>(self);
    return pyutil::lazy_generator([linter, files_or_modules]() -> pyutil::Step {
        py::list entries(files_or_modules);
        py::list items;
        with_path_ahead(package_directories(linter, entries), [&] {
            items = py::list(super_of("Linter", linter).attr("_iterate_file_descrs")(entries));
        });
        auto next = std::make_shared<std::size_t>(0);
        return [items, next]() -> std::optional<py::object> {
            if (*next >= items.size()) return std::nullopt;
            return items[(*next)++];
        };
    });
}

}  // namespace engine
