// The analysis entry points: the Python half and the template half of a
// project analysis, the Django-version meta message, the entry point that
// joins them, and the in-memory check.
#include "checker.hpp"

namespace engine {

namespace {

// Answers an analysis request, a mapping of file keys to wanted lines, with a list of message
// records. The full analysis merges the configuration and settles the Django version, then hands
// the same file mapping to the template half and the Python half; each picks its files by suffix,
// runs a new linter and filters the finished records by line and code. The halves, the linters and
// the helpers are looked up on the module at call time, so the names bound at the end are the ones
// used. The in-memory check stands apart: it lints one text and returns rendered advice,
// unfiltered.
bool ends_with(py::handle key, const char *suffix) { return pyutil::truthy(key.attr("endswith")(suffix)); }

// Whether a record on `line` was requested: None asks for every line.
bool line_requested(py::handle lines, py::handle line) { return lines.is_none() || pyutil::contains(lines, line); }

// A path in its normal form, relative to the project root where it lies
// below it; an empty object for an absolute path outside the root.
py::object project_relative(py::handle path_text, py::handle project_root) {
    py::object Path = global("Path");
    py::object path = Path(path_text);
    if (!pyutil::truthy(path.attr("is_absolute")())) return path;
    // The root is tried as written and with its symbolic links followed, since a path may be
    // reported in either form. With the root /srv/app a link to /data/app, the path
    // /data/app/shop/models.py fails on the first and gives shop/models.py on the second.
    for (py::object root : {Path(project_root).attr("absolute")(), Path(project_root).attr("resolve")()}) {
        try {
            return path.attr("relative_to")(root);
        } catch (py::error_already_set &e) {
            // ValueError is how `relative_to` says that the path is not below this root; another
            // error goes to the caller.
            if (!e.matches(PyExc_ValueError)) throw;
        }
    }
    return py::object();
}

// Only writes to the log: fatal records stay in the list, and the caller decides whether they
// reach the answer.
void log_fatal(py::handle messages) {
    py::object logger = global("logger");
    for (py::handle record : messages)
        if (pyutil::eq(record["type"], "fatal")) logger.attr("error")(py::str("Fatal message: ") + py::str(record));
}

py::list get_python_messages(py::object project_root, py::object files, py::object django_version,
                             py::object config, py::object jobs) {
    py::object linter = global("create_linter")(py::arg("linter_class") = global("Linter"), py::arg("jobs") = jobs);
    // Module names start at the root, and imports look there first.
    linter.attr("quillon_project_root") = project_root;
    for (py::handle item : config.attr("items")()) {
        auto [key, value] = pyutil::unpack_pair(item);
        if (pyutil::eq(key, "directories")) continue;
        linter.attr("set_option")(key, value);
    }
    // This option and the two after it are set after the configuration's own, so that the values
    // worked out here win over entries of the same name.
    linter.attr("set_option")("django-version", django_version);
    py::object meta = global("meta");
    linter.attr("set_option")("settings-files", py::list(meta.attr("get_settings_files")(project_root)));
    // Reads the settings files back from the linter's parsed options, so "settings-files" must be
    // set before this line.
    py::object root_urlconf = meta.attr("get_root_urlconf")(linter.attr("config").attr("settings_files"));
    // pylint stores an option's text: a missing configuration is the empty
    // text, not "None".
    linter.attr("set_option")("root-urlconf", root_urlconf.is_none() ? py::str("") : root_urlconf);

    py::dict python_files;
    for (py::handle item : files.attr("items")()) {
        auto [key, value] = pyutil::unpack_pair(item);
        if (ends_with(key, ".py")) python_files[key] = value;
    }
    py::list paths;
    for (auto entry : python_files) paths.append(entry.first);
    linter.attr("check")(py::arg("files_or_modules") = paths);

    py::object messages = linter.attr("reporter").attr("messages");
    // Logged before the filters below, so that a fatal record they drop still leaves a trace.
    log_fatal(messages);
    py::object codes = global("get_all_message_codes")();

    // The requested files by their normal form, so that "./app/models.py"
    // reported by pylint finds the key "app/models.py".
    py::dict requested;
    py::object Path = global("Path");
    for (py::handle item : python_files.attr("items")()) {
        auto [key, lines] = pyutil::unpack_pair(item);
        // Keys are expected relative to the root, as the records below it are looked up in that
        // form. Two keys with one normal form, "a.py" and "./a.py", share an entry, and the later
        // one's lines count.
        requested[py::str(Path(key))] = lines;
    }
    py::list result;
    for (py::handle record : messages) {
        if (!pyutil::contains(codes, record["message-id"])) continue;
        py::object path = project_relative(record["path"], project_root);
        // A record of a file that was not asked for (outside the root, or not
        // a requested key) is no part of the answer.
        if (!path) continue;
        py::str text(path);
        if (!requested.contains(text)) continue;
        record["path"] = text;
        if (line_requested(requested[text], record["line"])) result.append(record);
    }
    return result;
}

// The codes of the configuration's `disable`: a collection of codes, or a
// text of comma-separated codes.
py::object disabled_codes(py::handle config) {
    py::object disable = config.attr("get")("disable", py::list());
    if (!py::isinstance<py::str>(disable)) return disable;
    py::list codes;
    for (py::handle part : disable.attr("split")(",")) {
        py::object code = part.attr("strip")();
        // Drops the empty parts that stray commas leave: "A1, B2," gives the two codes A1 and B2.
        if (pyutil::truthy(code)) codes.append(code);
    }
    return codes;
}

py::list get_html_messages(py::object files, py::object config) {
    py::object linter = global("HtmlLinter")();
    py::list templates;
    for (py::handle key : files.attr("keys")())
        if (ends_with(key, ".html")) templates.append(key);
    linter.attr("check")(templates);
    // The template linter is given no configuration, so `disable` is applied here to its finished
    // records; the Python half passes it to pylint as an option.
    py::object disable = disabled_codes(config);
    py::list result;
    for (py::handle record : linter.attr("messages")) {
        // The record's path is used as the key unchanged, so a template checker must report each
        // file exactly as it was passed in.
        if (!line_requested(files[record["path"]], record["line"])) continue;
        if (pyutil::contains(disable, record["message-id"])) continue;
        result.append(record);
    }
    return result;
}

// Each linter gets a list of its own. `check` adds to it and never empties it, so a second check
// on one linter keeps the first one's records.
void html_linter_init(py::handle self) { self.attr("messages") = py::list(); }

void html_linter_check(py::handle self, py::object files) {
    for (py::handle checker_class : global("html_checker_classes")) {
        // A new checker for each run, so no records carry over; the results follow the registry's
        // order.
        py::object checker = checker_class();
        checker.attr("check")(files);
        self.attr("messages").attr("extend")(checker.attr("messages"));
    }
}

py::list get_meta_messages(py::object project_root) {
    py::object record = global("dependencies").attr("resolve_django_version")(project_root);
    py::list result;
    if (!pyutil::truthy(record)) return result;
    py::object specifiers = global("SpecifierSet")(record["specs"]);
    py::list candidates;
    // Builds the 180 candidates 2.0.0 to 3.2.29, whether or not each was released.
    for (int major : {2, 3})
        for (int minor : {0, 1, 2})
            for (int patch = 0; patch < 30; ++patch)
                candidates.append(py::str("{}.{}.{}").format(major, minor, patch));
    py::dict body;
    body["specs"] = record["specs"];
    body["minor"] = record["version"];
    // The filter keeps the candidates' order: "~=3.2.27" gives 3.2.27, 3.2.28 and 3.2.29. A
    // requirement such as ">=4.0" gives an empty list, and the message is still sent.
    body["matching_versions"] = py::list(specifiers.attr("filter")(candidates));
    py::dict message;
    message["message-id"] = "C1000";
    message["path"] = record["path"];
    message["message_type"] = "meta";
    message["body"] = body;
    result.append(message);
    return result;
}

// `{**merged, **mapping}` in place: only a mapping is merged (a list of
// pairs, which `dict.update` would take, is refused as the unpacking refuses
// it), its later keys winning.
void merge_mapping(py::dict merged, py::handle mapping) {
    if (PyDict_Update(merged.ptr(), mapping.ptr()) == 0) return;
    // PyDict_Update raises AttributeError for an object without `keys`; only that becomes the
    // TypeError below, so None gives "'NoneType' object is not a mapping".
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not a mapping", Py_TYPE(mapping.ptr())->tp_name);
    throw py::error_already_set();
}

py::list get_messages(py::object project_root, py::object files, py::object default_django_version,
                      py::object config, py::object jobs) {
    // A new dict, so neither the caller's configuration nor the shared default is written to.
    py::dict merged;
    merge_mapping(merged, global("meta").attr("get_toml_config")(project_root));
    // The request's configuration comes second and wins key by key. Values are replaced, not
    // joined: a `disable` here discards the project file's whole `disable`.
    merge_mapping(merged, config);
    global("logger").attr("debug")(py::str("Using config: ") + py::str(merged) + py::str("\n"));
    py::object record = global("dependencies").attr("resolve_django_version")(project_root);
    py::object django_version = pyutil::truthy(record) ? py::object(record["version"]) : default_django_version;
    // The template half runs first, though its records come last in the answer; a failure in it
    // ends the request before pylint starts.
    py::object html = global("get_html_messages")(py::arg("files") = files, py::arg("config") = merged);
    py::object python = global("get_python_messages")(py::arg("project_root") = project_root, py::arg("files") = files,
                                                      py::arg("config") = merged,
                                                      py::arg("django_version") = django_version,
                                                      py::arg("jobs") = jobs);
    py::list result;
    result.attr("extend")(python);
    result.attr("extend")(html);
    // "META" is a key that asks for the version message. It has neither suffix, so both halves
    // pass over it, and its value is not read.
    if (pyutil::contains(files, py::str("META"))) result.attr("extend")(global("get_meta_messages")(project_root));
    return result;
}

py::object check_code(py::object code, py::object filepath, py::object settings_modpath) {
    py::object linter = global("create_linter")(py::arg("linter_class") = global("CodeLinter"));
    py::list settings_files;
    settings_files.append(settings_modpath);
    linter.attr("set_option")("settings-files", settings_files);
    py::list paths;
    paths.append(filepath);
    linter.attr("check")(code, py::arg("files_or_modules") = paths);
    py::object messages = linter.attr("reporter").attr("messages");
    log_fatal(messages);
    // Gives the renderer the text in memory whatever it asks for, so the source is not read from
    // disk. The capture holds its own reference, which keeps the text alive as long as the
    // function.
    py::cpp_function code_reader([code](py::handle /*anything*/) { return code; }, py::arg("_"));
    return global("render").attr("render_message_centric_advice")(
        py::arg("messages") = messages, py::arg("settings") = py::dict(), py::arg("settings_modpath") = settings_modpath,
        py::arg("code_style") = py::dict(), py::arg("code_reader") = code_reader);
}

}  // namespace

void bind_analysis(py::module_ &m) {
    py::dict no_config;  // one shared default, only read
    // The argument names here are a contract with `get_messages`, which calls by keyword through
    // the module; they must also stay in the order of the C++ parameters.
    m.def("get_python_messages", &get_python_messages, py::arg("project_root"), py::arg("files"),
          py::arg("django_version"), py::arg("config") = no_config, py::arg("jobs") = 0,
          "The Python findings of the requested files and lines, paths made project-relative.");
    m.def("get_html_messages", &get_html_messages, py::arg("files"), py::arg("config") = no_config,
          "The template findings of the requested files and lines, less the disabled codes.");
    m.def("get_messages", &get_messages, py::arg("project_root"), py::arg("files"),
          py::arg("default_django_version") = "3.2", py::arg("config") = no_config, py::arg("jobs") = 0,
          "Every finding of an analysis request: Python, then templates, then the meta message.");
    m.def("get_meta_messages", &get_meta_messages, py::arg("project_root"),
          "The Django-version meta message of the project, if it names a Django requirement.");
    pyutil::ClassBuilder(m, "HtmlLinter")
        .doc("Runs every template checker over a list of templates and collects their records.")
        .method("__init__", &html_linter_init)
        .method("check", &html_linter_check, py::arg("files"))
        .finish();
    m.def("check_code", &check_code, py::arg("code"), py::arg("filepath"), py::arg("settings_modpath"),
          "Lints one source text as the file at `filepath` and returns the advice rendered from its findings.");
}

}  // namespace engine
