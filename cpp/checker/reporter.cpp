// The reporter and its message records, the one place where a linter is
// made, the name pass of in-memory linting and the reportable codes.
#include "checker.hpp"

namespace engine {

namespace {

const pyutil::Import InferenceError{"astroid.exceptions", "InferenceError"};
const pyutil::Import catch_warnings{"warnings", "catch_warnings"};
const pyutil::Import filterwarnings{"warnings", "filterwarnings"};

// pylint warns at every checker instance whose class declares `__implements__`,
// which the engine's checkers declare as pylint's checker protocol asks.  That
// one warning, of the engine's own making, is silenced while `make` runs;
// every other warning shows as before, and the caller's warning filters are
// restored afterwards.
template <typename Make>
void without_implements_warning(Make make) {
    within(catch_warnings(), [&](py::object) {
        filterwarnings("ignore", py::arg("message") = "Using the __implements__ inheritance pattern for BaseChecker",
                       py::arg("category") = py::handle(PyExc_DeprecationWarning));
        make();
    });
}

// The record of one finding: the nine keys of pylint's JSON output, in that
// order; a mapping handed in is copied as it is.
py::dict build_record(py::handle message) {
    if (PyDict_Check(message.ptr()))  // a plain dict, also for a subclass
        return pyutil::steal_or_throw(PyDict_Copy(message.ptr())).cast<py::dict>();
    py::dict record;
    const char *const keys[][2] = {
        {"type", "category"}, {"module", "module"}, {"obj", "obj"},
        {"line", "line"},     {"column", "column"}, {"path", "path"},
        {"symbol", "symbol"}, {"message", "msg"},   {"message-id", "msg_id"},
    };
    for (const auto &key : keys) record[key[0]] = message.attr(key[1]);
    return record;
}

void handle_message(py::handle self, py::handle msg) {
    py::object record = self.attr("build_backwards_compatibile_pylint_message")(msg);
    self.attr("messages").attr("append")(record);
}

py::tuple engine_options() {
    auto option = [](const char *name, py::object fallback, const char *type, const char *metavar, const char *help) {
        py::dict settings;
        settings["default"] = fallback;
        settings["type"] = type;
        settings["metavar"] = metavar;
        settings["help"] = help;
        return py::make_tuple(name, settings);
    };
    return py::make_tuple(
        option("settings-files", py::list(), "csv", "<file>[,<file>...]",
               "Specify which files are django settings files. They should be import paths."),
        option("root-urlconf", py::str(""), "string", "<str>", "Specify the ROOT_URLCONF import path to use."),
        option("django-version", py::str("3.3"), "string", "<str>", "Specify the Django version being checked."));
}

// A linter of `linter_class` with the engine's reporter and options and a new
// instance of every registered Python checker.  A `jobs` of 0 (or None)
// leaves pylint's own default, one process: pylint ends the process when the
// option is set to None.
py::object create_linter(py::object linter_class, py::object /*config*/, py::object jobs) {
    py::object linter = linter_class(py::arg("reporter") = global("Reporter")(), py::arg("options") = engine_options());
    py::object by_category = linter.attr("msgs_store").attr("_msgs_by_category");
    by_category["R"] = py::list();
    by_category["W"] = py::list();
    if (!jobs.is_none() && !pyutil::eq(jobs, py::int_(0))) linter.attr("set_option")("jobs", jobs);
    without_implements_warning([&] {
        for (py::handle checker_class : global("python_checker_classes"))
            linter.attr("register_checker")(checker_class(linter));
    });
    return linter;
}

// Infers every name of the tree once, so that the checkers find astroid's
// inference cache warm.  A name that does not infer (an undefined name, an
// inference that yields nothing) is passed over.
void check_names(py::handle tree) {
    py::object names = tree.attr("nodes_of_class")(global("astroid").attr("Name"));
    for (py::handle name : names) {
        try {
            py::object values = name.attr("infer")();
            pyutil::next_or_empty(values);
        } catch (py::error_already_set &e) {
            if (!e.matches(*InferenceError)) throw;
        }
    }
}

py::list get_all_message_codes() {
    py::list codes;
    for (py::handle name : py::module_::import("builtins").attr("dir")(global("message_templates")))
        if (!pyutil::truthy(name.attr("startswith")("__"))) codes.append(name);
    return codes;
}

}  // namespace

void bind_reporter(py::module_ &m) {
    pyutil::ClassBuilder(m, "Reporter", py::make_tuple(m.attr("JSONReporter")))
        .doc("Collects every finding of a run as a message record.")
        .method("handle_message", &handle_message, py::arg("msg"))
        .static_method("build_backwards_compatibile_pylint_message", &build_record, py::arg("message"))
        .finish();
    m.def("create_linter", &create_linter, py::arg("linter_class"), py::arg("config") = py::dict(),
          py::arg("jobs") = 0, "A linter with the engine's reporter, options and Python checkers.");
    m.def("check_names", &check_names, py::arg("tree"), "Infers every name of the tree once.");
    m.def("get_all_message_codes", &get_all_message_codes, "The message codes an analysis may report.");
}

}  // namespace engine
