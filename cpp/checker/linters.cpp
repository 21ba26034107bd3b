// The linter classes: `Linter` (the progress display, one debug line per
// module and the "quillon:" pragmas), `CodeLinter` (a text held in memory
// linted as if it were a file), their file descriptor `FileItem` and the
// syntax-error template `ignore_old_style_string_formatting`.
#include "checker.hpp"

namespace engine {

namespace {

const pyutil::Import AstroidSyntaxError{"astroid.exceptions", "AstroidSyntaxError"};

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

// The display is closed however the run ends: on a failure it leaves its
// context with the failure (as a `with` block would) and the failure goes on
// to the caller.  The run's import path is fixed here, in the main process,
// before pylint hands the linter to its workers, and what astroid kept from
// earlier runs is weighed against it and the files on disk.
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
        refresh_module_cache(self.attr("quillon_import_path"));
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
