// The linter classes: `Linter` (the progress display, one debug line per
// module and the "quillon:" pragmas), `CodeLinter` (a text held in memory
// linted as if it were a file), their file descriptor `FileItem` and the
// syntax-error template `ignore_old_style_string_formatting`.
#include "checker.hpp"

namespace engine {

namespace {

const pyutil::Import HIGH{"pylint.interfaces", "HIGH"};
const pyutil::Import AstroidSyntaxError{"astroid.exceptions", "AstroidSyntaxError"};
const pyutil::Import AstroidBuildingError{"astroid.exceptions", "AstroidBuildingError"};
const pyutil::Import discover_package_path{"pylint.lint.expand_modules", "discover_package_path"};
const pyutil::Import augmented_sys_path{"pylint.lint.utils", "augmented_sys_path"};
const pyutil::Import realpath{"os.path", "realpath"};
const pyutil::Import commonpath{"os.path", "commonpath"};
const pyutil::Import getcwd{"os", "getcwd"};
const pyutil::Import MANAGER{"astroid", "MANAGER"};
const pyutil::Import clear_inference_tip_cache{"astroid.inference_tip", "clear_inference_tip_cache"};
const pyutil::Import invalidate_inference_cache{"astroid.context", "_invalidate_cache"};

// --- Linter -------------------------------------------------------------------

// The message table: pylint's, with the syntax error's template replaced by
// the fixed text "Syntax Error".  pylint's own entry carries a fourth item
// (its scope) that pylint needs to emit the message, so that item stays.
py::dict linter_messages(py::handle PyLinter, py::handle ignore_formatting) {
    py::dict msgs;
    for (py::handle item : PyLinter.attr("msgs").attr("items")()) {
        auto [code, entry] = pyutil::unpack_pair(item);
        msgs[code] = entry;
    }
    py::str code("E0001");
    py::list entry;
    entry.append(ignore_formatting(py::str("Syntax Error")));
    entry.append(py::str("syntax-error"));
    entry.append(py::str("Used when a syntax error is raised for a module."));
    if (msgs.contains(code)) {
        py::tuple previous(py::object(msgs[code]));
        for (std::size_t i = 3; i < py::len(previous); ++i) entry.append(previous[i]);
    }
    msgs[code] = py::tuple(entry);
    return msgs;
}

// The number of entries to lint; an argument without a length is named in
// the error, with the interpreter's own complaint as its cause.
py::int_ entry_count(py::handle files_or_modules) {
    Py_ssize_t count = PyObject_Size(files_or_modules.ptr());
    if (count >= 0) return py::int_(count);
    py::error_already_set error;
    if (!error.matches(PyExc_TypeError)) throw error;
    std::string message = "files_or_modules: " + std::string(py::str(error.value()));
    py::raise_from(error, PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

py::list import_path(py::handle linter, py::handle entries);
void forget_project_modules(py::handle linter);

// The display is closed however the run ends: on a failure it leaves its
// context with the failure (as a `with` block would) and the failure goes on
// to the caller.  The run's import path is fixed here, in the main process,
// before pylint hands the linter to its workers.
void check(py::handle self, py::object files_or_modules, py::args args, py::kwargs kwargs) {
    within(global("Progress")(), [&](py::object progress) {
        self.attr("progress") = progress;
        self.attr("_quillon_started_modules") = py::set();
        py::int_ count = entry_count(files_or_modules);
        py::list entries;
        if (py::isinstance<py::str>(files_or_modules))  // pylint takes a text as one entry
            entries.append(files_or_modules);
        else
            entries = py::list(files_or_modules);
        self.attr("quillon_import_path") = import_path(self, entries);
        forget_project_modules(self);
        self.attr("progress_task") = progress.attr("add_task")(
            py::str("[blue]Analyzing ") + py::str(count) + py::str(" files... "), py::arg("total") = count);
        kwargs["files_or_modules"] = files_or_modules;
        super_of("Linter", self).attr("check")(*args, **kwargs);
    });
}

// pylint starts on a module twice (once to build its tree, once to walk
// it): the debug line and the progress step come once per module of a run.
// The progress is absent where pylint's parallel workers run a copy of the
// linter.
void set_current_module(py::handle self, py::object modname, py::object filepath) {
    py::tuple current = py::make_tuple(modname, filepath);
    py::object started = py::getattr(self, "_quillon_started_modules", py::none());
    bool first = started.is_none() || !pyutil::contains(started, current);
    if (first) {
        py::object shown = pyutil::truthy(filepath) ? filepath : modname;
        global("logger").attr("debug")(py::str("Analyzing ") + py::str(shown));
    }
    super_of("Linter", self).attr("set_current_module")(modname, filepath);
    if (!first) return;
    if (!started.is_none()) started.attr("add")(current);
    py::object progress = py::getattr(self, "progress", py::none());
    if (!progress.is_none()) progress.attr("update")(self.attr("progress_task"), py::arg("advance") = 1);
}

py::object process_tokens(py::handle self, py::object tokens) {
    py::object comment = global("tokenize").attr("COMMENT");
    py::str word("quillon"), ours("quillon:"), pylints("pylint:");
    Py_ssize_t index = 0;
    for (py::handle token : py::list(tokens)) {
        if (pyutil::eq(token.attr("type"), comment) && pyutil::contains(token.attr("string"), word)) {
            tokens[py::int_(index)] = token.attr("_replace")(
                py::arg("string") = token.attr("string").attr("replace")(ours, pylints),
                py::arg("line") = token.attr("line").attr("replace")(ours, pylints));
        }
        ++index;
    }
    return super_of("Linter", self).attr("process_tokens")(tokens);
}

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

// The project root of a run as a real path: the one the analysis was asked
// about, or else the working directory, which every caller makes the root.
py::object project_root(py::handle linter) {
    py::object root = py::getattr(linter, "quillon_project_root", py::none());
    return realpath(root.is_none() ? getcwd() : root);
}

// Whether `path` is `directory` or lies below it (both real paths).
bool within_directory(py::handle path, py::handle directory) {
    return pyutil::eq(commonpath(py::make_tuple(path, directory)), directory);
}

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

// The import path of a run: the project root first, so that an absolute
// import finds what it finds when the project runs, then the package
// directories, the deepest first.  pylint puts the package directories on
// `sys.path` in the order of a set of texts, in the main process and in each
// worker, and that order changes with each process's hash seed: where two of
// them held one top-level name (`shop/` and `tests/shop/`), `from shop.models
// import Thing` found one package in one run and the other in the next.
py::list import_path(py::handle linter, py::handle entries) {
    py::object root = project_root(linter);
    py::list path;
    path.append(root);
    for (py::handle directory : package_directories(linter, entries))
        if (!pyutil::eq(directory, root)) path.append(directory);
    return path;
}

// What an earlier run in this process built from a project's files is built
// anew: astroid keeps every module it built, by name, for the life of the
// process, so that a file changed on disk since (by a fix, by its author)
// was read as it had been, and a module of another project linted before
// (its own `shop.models`) stood in for this project's module of that name.
// The inferred answers go with the trees they were drawn from, and so do
// the files found for module names (a module may have been added or
// removed).  Modules of other places (Django's, the standard library's) are
// kept.
void forget_project_modules(py::handle linter) {
    // The project roots of this process's runs (never freed: it lives as
    // long as astroid's cache).
    static PyObject *roots = pyutil::steal_or_throw(PySet_New(nullptr)).release().ptr();
    py::object root = project_root(linter);
    if (PySet_Add(roots, root.ptr()) < 0) throw py::error_already_set();
    py::object cache = MANAGER.attr("astroid_cache");
    py::list stale;
    for (py::handle item : cache.attr("items")()) {
        auto [name, module] = pyutil::unpack_pair(item);
        py::object file = py::getattr(module, "file", py::none());
        if (!py::isinstance<py::str>(file)) continue;
        py::object path = realpath(file);
        for (py::handle known : py::reinterpret_borrow<py::set>(roots)) {
            if (within_directory(path, known)) {
                stale.append(name);
                break;
            }
        }
    }
    if (stale.empty()) return;
    for (py::handle name : stale) cache.attr("pop")(name, py::none());
    clear_inference_tip_cache();
    invalidate_inference_cache();
    MANAGER.attr("_mod_file_cache").attr("clear")();
}

// `body()` with the run's import path ahead on `sys.path`.  The path goes
// with the pickled linter into pylint's workers, so that every process
// builds and checks its modules with the same one.
py::object on_import_path(py::handle self, const std::function<py::object()> &body) {
    py::object path = py::getattr(self, "quillon_import_path", py::none());
    if (path.is_none()) return body();  // a linter used outside `check`
    py::object result;
    within(augmented_sys_path(path), [&](py::object) { result = body(); });
    return result;
}

// pylint's, on the run's import path.  A module that astroid cannot build
// raises a building error, which pylint's one-process check reports as a
// fatal record of that module alone.
py::object get_ast(py::handle self, py::object filepath, py::object modname, py::object data) {
    return on_import_path(self, [&] { return super_of("Linter", self).attr("get_ast")(filepath, modname, data); });
}

// pylint's, on the run's import path: the checks infer imports as they go.
py::object check_astroid_module(py::handle self, py::args args, py::kwargs kwargs) {
    return on_import_path(self, [&] { return super_of("Linter", self).attr("check_astroid_module")(*args, **kwargs); });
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
        within(augmented_sys_path(package_directories(linter, entries)), [&](py::object) {
            items = py::list(super_of("Linter", linter).attr("_iterate_file_descrs")(entries));
        });
        auto next = std::make_shared<std::size_t>(0);
        return [items, next]() -> std::optional<py::object> {
            if (*next >= items.size()) return std::nullopt;
            return items[(*next)++];
        };
    });
}

// The progress display lives only while `check` runs: pylint's parallel
// run pickles the linter, and the display cannot be pickled.  The state is
// a copy of the linter's attributes, which keep the display: the parallel
// run advances it as the workers' answers come in.
py::dict getstate(py::handle self) {
    py::dict state = pyutil::steal_or_throw(PyDict_Copy(self.attr("__dict__").ptr())).cast<py::dict>();
    for (const char *name : {"progress", "progress_task", "_quillon_started_modules"})
        if (state.contains(name)) PyDict_DelItemString(state.ptr(), name);
    return state;
}

// --- CodeLinter ------------------------------------------------------------------

void code_check(py::handle self, py::object code, py::args args, py::kwargs kwargs) {
    self.attr("quillon_provided_code") = code;
    super_of("CodeLinter", self).attr("check")(*args, **kwargs);
}

// Lazy, as pylint's own: nothing is read from `files_or_modules` before the
// first descriptor is asked for, and each entry is read when its turn comes.
py::object code_iterate_file_descrs(py::handle, py::object files_or_modules) {
    return pyutil::lazy_generator([files_or_modules]() -> pyutil::Step {
        py::object entries = py::iter(files_or_modules);
        py::object file_item = global("FileItem");
        return [entries, file_item]() -> std::optional<py::object> {
            py::object filepath = pyutil::next_or_empty(entries);
            if (!filepath) return std::nullopt;
            py::object modname = filepath.attr("replace")(".py", "").attr("replace")("/", ".");
            return file_item(modname, filepath, modname);
        };
    });
}

// The text's token-annotated tree, every name inferred once, on the run's
// import path.  A text that does not parse gives pylint's syntax-error
// finding, as a file that does not parse does, instead of a crash report:
// pylint's own get_ast, given the text, parses it and reports it.
py::object code_get_ast(py::handle self, py::object filepath, py::object modname, py::object /*data*/) {
    py::object code = self.attr("quillon_provided_code");
    return on_import_path(self, [&]() -> py::object {
        py::object tree;
        try {
            tree = global("helpers").attr("build_atok")(code, py::arg("modname") = modname,
                                                        py::arg("absolute_path") = filepath).attr("tree");
        } catch (py::error_already_set &e) {
            if (!e.matches(*AstroidSyntaxError)) throw;
            return super_of("Linter", self).attr("get_ast")(filepath, modname, code);
        }
        global("check_names")(tree);
        return tree;
    });
}

}  // namespace

void bind_linters(py::module_ &m) {
    py::list fields;
    for (const char *name : {"name", "filepath", "modpath"}) fields.append(py::make_tuple(name, py::type::of(py::str())));
    py::object file_item = m.attr("NamedTuple")("FileItem", fields);
    file_item.attr("__module__") = m.attr("__name__");
    m.attr("FileItem") = file_item;

    py::object ignore_formatting =
        pyutil::ClassBuilder(m, "ignore_old_style_string_formatting", py::make_tuple(py::type::of(py::str())))
            .doc("A message template that `%` leaves as it is.")
            .method("__mod__", [](py::object self, py::object) { return self; }, py::arg("other"))
            .finish();

    py::object PyLinter = m.attr("lint").attr("PyLinter");
    pyutil::ClassBuilder(m, "Linter", py::make_tuple(PyLinter))
        .doc("The engine's linter: pylint's, with a progress display, one debug line per module,\n"
             "the \"quillon:\" pragmas read as pylint's, the modules named alike and built and\n"
             "checked on one import path at any number of jobs, a module that cannot be built\n"
             "reported alone in every process and a module that does not decode reported as a\n"
             "syntax error.")
        .attr("msgs", linter_messages(PyLinter, ignore_formatting))
        .method("process_tokens", &process_tokens, py::arg("tokens"))
        .method("check", &check, py::arg("files_or_modules"))
        .method("set_current_module", &set_current_module, py::arg("modname"), py::arg("filepath") = py::none())
        .method("_iterate_file_descrs", &iterate_file_descrs, py::arg("files_or_modules"))
        .method("get_ast", &get_ast, py::arg("filepath"), py::arg("modname"), py::arg("data") = py::none())
        .method("check_astroid_module", &check_astroid_module)
        .method("check_single_file_item", &check_single_file_item, py::arg("file"))
        .method("add_message", &add_message, py::arg("msgid"))
        .method("__getstate__", &getstate)
        .finish();

    pyutil::ClassBuilder(m, "CodeLinter", py::make_tuple(m.attr("Linter")))
        .doc("A linter of one source text held in memory, linted as the file at each given path.")
        .method("check", &code_check, py::arg("code"))
        .method("get_ast", &code_get_ast, py::arg("filepath"), py::arg("modname"), py::arg("data") = py::none())
        .method("_iterate_file_descrs", &code_iterate_file_descrs, py::arg("files_or_modules"))
        .finish();
}

}  // namespace engine
