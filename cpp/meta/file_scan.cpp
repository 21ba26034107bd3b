// Project file scan: the importable Python modules and the HTML templates of
// a project, walked depth-first under the ignore rules.
#include "meta.hpp"

#include <memory>
#include <vector>

namespace meta {

namespace {

// Whether `text` names the interpreter prefix or a path below it.
bool is_at_or_below(const py::str &text, const py::str &prefix) {
    if (text.equal(prefix)) return true;
    py::str separator(os.attr("sep"));
    py::object start = pyutil::truthy(prefix.attr("endswith")(separator))
                           ? py::object(prefix)
                           : py::object(prefix + separator);
    return pyutil::truthy(text.attr("startswith")(start));
}

bool is_owner_ignored(py::object path, py::object ignored_modules) {
    py::str module_name(path.attr("stem"));
    py::str text(path);
    py::str module_qname(text.attr("replace")(".py", "").attr("replace")(".html", ""));
    if (!pyutil::truthy(ignored_modules)) return false;

    // The interpreter prefix entry names a directory tree, not a pattern: it
    // matches that directory and what lies below it, by the path's own text.
    py::str prefix(*sys_prefix);
    auto is_member = [&](py::handle candidate) {
        return contains(ignored_modules, candidate) && !candidate.equal(prefix);
    };

    if (is_member(module_qname) || is_member(module_name)) return true;
    for (auto member : ignored_modules) {
        if (member.equal(prefix)) {
            if (is_at_or_below(text, prefix)) return true;
            continue;
        }
        py::object pattern = py::str(member) + py::str("*");
        if (pyutil::truthy(fnmatch(module_qname, pattern))) return true;
    }
    py::object running = py::str("");
    for (auto part : module_name.attr("split")(".")) {
        running = pyutil::truthy(running) ? py::object(running + py::str(".") + part)
                                          : py::reinterpret_borrow<py::object>(part);
        if (is_member(running)) return true;
    }
    return false;
}

bool should_ignore_path(py::object path, py::object ignored_modules) {
    if (!is_importable_python_file(path) && !eq(path.attr("suffix"), py::str(".html")))
        return true;
    return is_owner_ignored(path, ignored_modules);
}

// The open directory listings of one walk, innermost last.  Listings still
// open when the walk is dropped (or fails) are closed here, as the `with`
// around each listing would.
struct Listings {
    std::vector<py::object> open;

    void push(py::handle directory) { open.push_back(os.attr("scandir")(directory)); }
    void pop() {
        py::object listing = std::move(open.back());
        open.pop_back();
        listing.attr("close")();
    }
    ~Listings() {
        while (!open.empty()) {
            try {
                pop();
            } catch (py::error_already_set &e) {
                e.discard_as_unraisable("closing a directory listing");
            }
        }
    }
};

bool debug_enabled() {
    static const int debug_level = 10;  // logging.DEBUG
    return pyutil::truthy(logger.attr("isEnabledFor")(debug_level));
}

// The walk of one directory tree.  Subdirectories are walked where they are
// met, before the next entry of their parent, each with its own listing.
py::object scan_tree(py::object directory, py::object ignore) {
    return pyutil::lazy_generator([directory, ignore]() -> pyutil::Step {
        auto listings = std::make_shared<Listings>();
        listings->push(directory);
        return [listings, ignore]() -> std::optional<py::object> {
            while (!listings->open.empty()) {
                py::object entry = next_or_empty(listings->open.back());
                if (!entry) {
                    listings->pop();
                    continue;
                }
                if (pyutil::truthy(entry.attr("is_symlink")())) continue;
                py::object path = Path(entry).attr("resolve")();
                py::object relative_path = Path(entry.attr("path"));
                if (!pyutil::truthy(path.attr("exists")())) continue;
                if (pyutil::truthy(entry.attr("is_dir")(py::arg("follow_symlinks") = false))) {
                    // No size test here: some file systems report every
                    // directory with size 0.
                    if (!is_owner_ignored(relative_path, ignore)) listings->push(relative_path);
                    continue;
                }
                if (!pyutil::truthy(path.attr("is_file")())) continue;
                if (eq(path.attr("stat")().attr("st_size"), py::int_(0))) continue;
                if (should_ignore_path(relative_path, ignore)) continue;
                if (debug_enabled())
                    log_debug(py::str("Adding \"{}\" to list of files to analyse").format(path));
                return path;
            }
            return std::nullopt;
        };
    });
}

py::object scan_trees(py::object directories, py::object ignore) {
    return pyutil::lazy_generator([directories, ignore]() -> pyutil::Step {
        py::object remaining = py::iter(directories);
        auto current = std::make_shared<py::object>();
        return [remaining, current, ignore]() -> std::optional<py::object> {
            while (true) {
                if (*current) {
                    if (py::object path = next_or_empty(*current)) return path;
                    *current = py::object();
                }
                py::object directory = next_or_empty(remaining);
                if (!directory) return std::nullopt;
                *current = scan_tree(directory, ignore);
            }
        };
    });
}

// A configured `ignore` or `directories` value: a single text (`ignore =
// "build"`) stands for a one-item list, not for its characters; an empty
// text names nothing.
py::object as_list_of_entries(py::object value) {
    if (!py::isinstance<py::str>(value)) return value;
    py::list entries;
    if (pyutil::truthy(value)) entries.append(value);
    return entries;
}

py::dict get_files_to_check_in_project(py::object directories, py::object ignore,
                                       py::object project_root) {
    // The walk yields resolved paths, so the root they are taken relative to
    // is resolved too (a relative root, or one through a symbolic link).
    py::object root = pyutil::truthy(project_root) ? Path(project_root).attr("resolve")()
                                                   : Path(".").attr("resolve")();
    py::dict config = get_toml_config(root);
    py::object ignored = default_ignored_modules
                             .attr("union")(ignore)
                             .attr("union")(as_list_of_entries(config.attr("get")("ignore", py::list())));
    log_debug(py::str("ignoring modules: ") + py::str(ignored));

    py::object configured = as_list_of_entries(config.attr("get")("directories"));
    py::object walked = pyutil::truthy(configured) ? configured : directories;

    py::dict files;
    py::object paths = scan_trees(walked, ignored);
    while (py::object path = next_or_empty(paths)) {
        py::str key(path.attr("relative_to")(root));
        if (!files.contains(key)) files[key] = py::none();
    }
    return files;
}

}  // namespace

void bind_file_scan(py::module_ &m) {
    py::str prefix(py::module_::import("sys").attr("prefix"));
    py::set ignored;
    for (const char *name : {".git", ".tox", "htmlcov"}) ignored.add(py::str(name));
    ignored.add(prefix);
    m.attr("default_ignored_modules") = ignored;
    default_ignored_modules.bind(ignored);

    m.def("get_files_to_check_in_project", &get_files_to_check_in_project,
          py::arg("directories"), py::arg("ignore") = py::set(),
          py::arg("project_root") = py::none(),
          "The project's files to analyse: project-relative path to None.");
    m.def("scan_trees", &scan_trees, py::arg("directories"), py::arg("ignore"),
          "Lazily yields the files to analyse under each directory, in order.");
    m.def("scan_tree", &scan_tree, py::arg("directory"), py::arg("ignore"),
          "Lazily yields the resolved files to analyse under one directory, depth-first.");
    m.def("should_ignore_path", &should_ignore_path, py::arg("path"),
          py::arg("ignored_modules") = ignored,
          "Whether the file is left out of the analysis.");
    m.def("is_owner_ignored", &is_owner_ignored, py::arg("path"), py::arg("ignored_modules"),
          "Whether an ignore entry names the file or directory.");
}

}  // namespace meta
