// Which of the modules astroid built before a run the run takes again.
//
// astroid keeps every module it builds, by name, for the life of the process,
// and answers every later import of that name with it.  A run must read each
// module as the files on disk and its own import path give it, and build
// nothing else again:
//
// - Each module that astroid builds from a file carries the identity of that
//   file as it was read (device, inode, size, modification and change times),
//   recorded by a transform as the module is built.  A module built before
//   the engine was loaded takes the identity its file has when a run first
//   meets it.
// - At the start of a run, a module whose file changed or went since it was
//   read is dropped, and so is one whose name this run's import path finds
//   in another file (another project's package of the same name, a library
//   package named like one of the project's).  A module whose name this
//   run's import path does not find at all is set aside: no import of this
//   run may reach it, and a later run whose path finds it again, in its
//   unchanged file, takes it back.  Every other module is kept, wherever it
//   lives: below the project root, in a virtual environment inside it, in
//   the standard library.
// - An import that found nothing in an earlier run is looked for again: a
//   module that has appeared since makes what was inferred from the failure
//   wrong.
// - Only when a module left the cache, or a failed import now finds one, what
//   may hold answers drawn from the old state goes: astroid's inference cache,
//   the inference tips' cache, the per-node results of astroid's `@cached`
//   methods (`CACHE_MANAGER`), and the lru caches of astroid and pylint that
//   keep nodes.  astroid's cache of the files found for module names is
//   emptied at every run: its answers hold for the path they were found on.
//
// A module built from a text held in memory (the texts `transform_code` and
// `check_code` are given) never enters astroid's cache: the token-annotated
// builder keeps it in a cache of its own, so it cannot stand in for its file.
//
// Names are found as Python's path finder finds them: on each directory of
// the path in turn, a package directory (one holding an `__init__` module)
// first, then an extension module, a source file, a compiled file; a
// directory without `__init__` is a portion of a namespace package, over
// which a module or regular package of a later directory still wins.
// Directory listings are kept between runs and read again when a
// directory's modification time has changed, or when it changed so shortly
// before it was read that a later change within the same clock tick cannot
// be ruled out.  A name that this reading cannot place (`os.path`, a module
// in a zip file or behind an import hook) is asked of astroid's own finder.
//
// The state is process-wide and kept for one thread: one analysis at a time
// per process.
#include "checker.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace engine {

namespace {

const pyutil::Import MANAGER{"astroid", "MANAGER"};
const pyutil::Import ModuleNode{"astroid.nodes", "Module"};
const pyutil::Import AstroidBuildingError{"astroid.exceptions", "AstroidBuildingError"};
const pyutil::Import file_info_from_modpath{"astroid.modutils", "file_info_from_modpath"};
const pyutil::Import clear_inference_tip_cache{"astroid.inference_tip", "clear_inference_tip_cache"};
const pyutil::Import invalidate_inference_cache{"astroid.context", "_invalidate_cache"};
const pyutil::Import CACHE_MANAGER{"astroid._cache", "CACHE_MANAGER"};
const pyutil::Import LookupMixIn{"astroid.nodes.node_classes", "LookupMixIn"};
const pyutil::Import ClassDefNode{"astroid.nodes", "ClassDef"};
const pyutil::Import ObjectModel{"astroid.interpreter.objectmodel", "ObjectModel"};
const pyutil::Import is_namespace{"astroid.interpreter._import.util", "is_namespace"};
const pyutil::Import clear_pylint_caches{"pylint.checkers.utils", "clear_lru_caches"};
const pyutil::Import all_suffixes{"importlib.machinery", "all_suffixes"};
const pyutil::Import abspath{"os.path", "abspath"};
const pyutil::Import sys_module{"sys"};

// The attribute of a module node that holds its file's identity when read.
constexpr const char *kReadAs = "quillon_file_read_as";

std::string filesystem_path(py::handle text) {
    py::bytes encoded = pyutil::steal_or_throw(PyUnicode_EncodeFSDefault(text.ptr()));
    return std::string(encoded);
}

std::int64_t nanoseconds(const struct timespec &time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// --- files ----------------------------------------------------------------------

struct FileIdentity {
    std::int64_t device = 0, inode = 0, size = 0, modified = 0, changed = 0;

    bool operator==(const FileIdentity &other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified == other.modified && changed == other.changed;
    }
    bool same_file(const FileIdentity &other) const { return device == other.device && inode == other.inode; }

    py::tuple as_tuple() const { return py::make_tuple(device, inode, size, modified, changed); }
    static std::optional<FileIdentity> from_tuple(py::handle value) {
        if (!PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != 5) return std::nullopt;
        std::int64_t parts[5];
        for (Py_ssize_t i = 0; i < 5; ++i) {
            parts[i] = PyLong_AsLongLong(PyTuple_GET_ITEM(value.ptr(), i));
            if (parts[i] == -1 && PyErr_Occurred()) throw py::error_already_set();
        }
        return FileIdentity{parts[0], parts[1], parts[2], parts[3], parts[4]};
    }
};

// The identity of the file at `path` (symbolic links followed); none where
// it cannot be read or is no file.
std::optional<FileIdentity> identity_of(const std::string &path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::int64_t>(status.st_dev), static_cast<std::int64_t>(status.st_ino),
                        static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
                        nanoseconds(status.st_ctim)};
}

// The file a module node was built from, or None (a module of the
// interpreter, a namespace package, a module built from a text).
py::object module_file(py::handle module) {
    py::object file = pyutil::steal_or_throw(PyObject_GetAttrString(module.ptr(), "file"));
    // astroid names the file of a module built from a text without one "<?>".
    if (!PyUnicode_Check(file.ptr()) || pyutil::eq(file, "<?>")) return py::none();
    return file;
}

// The transform that records a module's file as astroid reads it.
py::object record_file(py::handle module) {
    py::object file = module_file(module);
    if (!file.is_none())
        if (auto identity = identity_of(filesystem_path(file))) py::setattr(module, kReadAs, identity->as_tuple());
    return py::none();
}

// --- directories ------------------------------------------------------------------

struct Listing {
    bool directory = false;
    bool settled = false;  // read more than a clock tick after its last change
    std::int64_t modified = 0, inode = 0;
    unsigned pass = 0;
    std::unordered_set<std::string> names;
};

// The names in each directory, read at most once per run.
class Listings {
public:
    void next_pass() { ++pass_; }

    // References stay valid while entries are added (an unordered_map's
    // elements do not move).
    const Listing &of(const std::string &directory) {
        Listing &listing = by_directory_[directory];
        if (listing.pass == pass_) return listing;
        listing.pass = pass_;
        struct stat status;
        if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            listing.directory = false;
            listing.names.clear();
            return listing;
        }
        std::int64_t modified = nanoseconds(status.st_mtim), inode = static_cast<std::int64_t>(status.st_ino);
        if (listing.directory && listing.settled && listing.modified == modified && listing.inode == inode)
            return listing;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        listing.names.clear();
        listing.directory = false;
        DIR *stream = ::opendir(directory.c_str());
        if (!stream) return listing;
        while (struct dirent *entry = ::readdir(stream)) listing.names.insert(entry->d_name);
        ::closedir(stream);
        listing.directory = true;
        listing.modified = modified;
        listing.inode = inode;
        listing.settled = nanoseconds(now) - modified > 2000000000;
        return listing;
    }

private:
    std::unordered_map<std::string, Listing> by_directory_;
    unsigned pass_ = 0;
};

// --- where a name is found --------------------------------------------------------

struct Place {
    enum Kind { missing, module, package, portions, unknown } kind = missing;
    std::string file;                      // module, package: the file it is read from
    std::vector<std::string> directories;  // package, portions: where its submodules are found
};

class Finder {
public:
    Finder(Listings &listings, std::vector<std::string> path, const std::vector<std::string> &suffixes)
        : listings_(listings), path_(std::move(path)), suffixes_(suffixes) {}

    // Where the dotted `name` is found.
    const Place &find(const std::string &name) {
        auto known = found_.find(name);
        if (known != found_.end()) return known->second;
        Place place;
        std::size_t dot = name.rfind('.');
        if (dot == std::string::npos) {
            place = find_in(name, path_);
        } else {
            const Place &parent = find(name.substr(0, dot));
            if (parent.kind == Place::package || parent.kind == Place::portions)
                place = find_in(name.substr(dot + 1), parent.directories);
            else if (parent.kind == Place::missing)
                place.kind = Place::missing;
            else
                place.kind = Place::unknown;  // a submodule of a module (`os.path`)
        }
        return found_.emplace(name, std::move(place)).first->second;
    }

private:
    static bool compiled(const std::string &suffix) { return suffix == ".pyc"; }

    Place find_in(const std::string &name, const std::vector<std::string> &directories) {
        Place place;
        for (const std::string &directory : directories) {
            const Listing &listing = listings_.of(directory);
            if (!listing.directory) continue;
            if (listing.names.count(name)) {
                std::string inner = directory + "/" + name;
                const Listing &contents = listings_.of(inner);
                if (contents.directory) {
                    for (const std::string &suffix : suffixes_) {
                        if (!contents.names.count("__init__" + suffix)) continue;
                        place.kind = compiled(suffix) ? Place::unknown : Place::package;
                        place.file = inner + "/__init__" + suffix;
                        place.directories = {inner};
                        return place;
                    }
                    place.directories.push_back(inner);  // a namespace portion
                }
            }
            for (const std::string &suffix : suffixes_) {
                if (!listing.names.count(name + suffix)) continue;
                place.kind = compiled(suffix) ? Place::unknown : Place::module;
                place.file = directory + "/" + name + suffix;
                place.directories.clear();
                return place;
            }
        }
        place.kind = place.directories.empty() ? Place::missing : Place::portions;
        return place;
    }

    Listings &listings_;
    std::vector<std::string> path_;
    const std::vector<std::string> &suffixes_;
    std::unordered_map<std::string, Place> found_;
};

// --- the policy --------------------------------------------------------------------

enum class Verdict { keep, drop, set_aside };

// Process-wide state, for the life of the process.
struct State {
    Listings listings;
    std::vector<std::string> suffixes;         // importlib's, in its order
    py::dict set_aside;                        // name -> module no path of a run found since
    std::unordered_set<std::string> failures;  // names an import did not find
};

State &state() {
    static State *kept = [] {
        auto *made = new State();
        for (py::handle suffix : all_suffixes()) made->suffixes.push_back(py::cast<std::string>(suffix));
        return made;
    }();
    return *kept;
}

// The directories that the run's imports search, in order: `sys.path` as
// the run sets it (its own path first); an empty entry is the working
// directory.
std::vector<std::string> search_path() {
    std::vector<std::string> path;
    std::unordered_set<std::string> seen;
    for (py::handle entry : sys_module.attr("path")) {
        if (!PyUnicode_Check(entry.ptr())) continue;
        std::string directory = filesystem_path(abspath(entry));
        if (seen.insert(directory).second) path.push_back(std::move(directory));
    }
    return path;
}

class Judge {
public:
    explicit Judge(Finder &finder) : finder_(finder) {}

    Verdict operator()(py::handle name, py::handle module) {
        py::object file = module_file(module);
        if (file.is_none()) return Verdict::keep;
        std::string path = filesystem_path(file);
        std::optional<FileIdentity> now = identity_of(path);
        if (!now) return Verdict::drop;
        py::object read = pyutil::getattr_or_none(module, kReadAs);
        if (read.is_none())
            py::setattr(module, kReadAs, now->as_tuple());
        else if (std::optional<FileIdentity> then = FileIdentity::from_tuple(read); !then || !(*then == *now))
            return Verdict::drop;

        const Place &place = finder_.find(py::cast<std::string>(name));
        switch (place.kind) {
            case Place::module:
            case Place::package:
                return same_file(place.file, path, *now) ? Verdict::keep : Verdict::drop;
            case Place::portions:
                return Verdict::drop;  // a namespace package has taken the name
            default:
                return ask_astroid(name, path, *now);
        }
    }

private:
    static bool same_file(const std::string &found, const std::string &path, const FileIdentity &identity) {
        if (found == path) return true;
        std::optional<FileIdentity> other = identity_of(found);
        return other && other->same_file(identity);
    }

    // astroid's own finder, for a name that the listings cannot place, as
    // the run's imports ask it (on `sys.path`, which holds the run's path).
    Verdict ask_astroid(py::handle name, const std::string &path, const FileIdentity &identity) {
        py::object location;
        try {
            location = file_info_from_modpath(name.attr("split")(".")).attr("location");
        } catch (py::error_already_set &e) {
            if (e.matches(PyExc_ImportError)) return Verdict::set_aside;
            if (!pyutil::is_exception_family(e)) throw;
            return Verdict::keep;  // the finder failed: nothing to tell
        }
        if (!PyUnicode_Check(location.ptr())) return Verdict::keep;
        return same_file(filesystem_path(location), path, identity) ? Verdict::keep : Verdict::drop;
    }

    Finder &finder_;
};

// The names of the imports that found nothing since the file cache was last
// emptied.
void note_failures(State &kept, py::dict found_files) {
    for (py::handle item : found_files.attr("items")()) {
        auto [key, value] = pyutil::unpack_pair(item);
        if (!py::isinstance(value, *AstroidBuildingError)) continue;
        py::object name = py::tuple(key)[0];
        if (PyUnicode_Check(name.ptr())) kept.failures.insert(py::cast<std::string>(name));
    }
}

// Whether an import that found nothing before now finds a module.
bool failure_now_found(State &kept, Finder &finder) {
    for (const std::string &name : kept.failures) {
        Place::Kind kind = finder.find(name).kind;
        if (kind == Place::module || kind == Place::package || kind == Place::portions) return true;
    }
    return false;
}

// Empties what may hold answers drawn from modules that left the cache.
void forget_answers() {
    clear_inference_tip_cache();
    invalidate_inference_cache();
    // Each node's `@cached` results are a dict that the node holds and that
    // CACHE_MANAGER lists for clearing.  The list keeps only the dicts of
    // nodes still alive: one that the list alone holds belongs to a node that
    // is gone, and would otherwise stay in the list for good.
    py::object listed = CACHE_MANAGER.attr("dict_caches");
    py::list alive;
    for (py::handle cache : listed) {
        PyDict_Clear(cache.ptr());
        if (Py_REFCNT(cache.ptr()) > 1) alive.append(cache);
    }
    listed[py::slice(py::none(), py::none(), py::none())] = alive;
    for (py::object cached : {LookupMixIn.attr("lookup"), ObjectModel.attr("attributes"),
                              ClassDefNode.attr("_metaclass_lookup_attribute"),
                              py::reinterpret_borrow<py::object>(*is_namespace)})
        cached.attr("cache_clear")();
    clear_pylint_caches();
}

// The cache weighed against the files on disk and `sys.path` as the run
// sets it.
void weigh_cached_modules(State &kept) {
    Finder finder(kept.listings, search_path(), kept.suffixes);
    Judge judge(finder);
    py::dict cache = MANAGER.attr("astroid_cache");

    // Modules set aside by an earlier run: back where this run's path finds
    // them in their unchanged files, gone where it finds another file or
    // theirs changed, or where the name was built anew since.
    for (py::handle item : py::list(kept.set_aside.attr("items")())) {
        auto [name, module] = pyutil::unpack_pair(item);
        Verdict verdict = cache.contains(name) ? Verdict::drop : judge(name, module);
        if (verdict == Verdict::set_aside) continue;
        if (verdict == Verdict::keep) cache[name] = module;
        PyDict_DelItem(kept.set_aside.ptr(), name.ptr());
    }

    py::dict found_files = MANAGER.attr("_mod_file_cache");
    note_failures(kept, found_files);
    bool changed = failure_now_found(kept, finder);

    std::vector<std::pair<py::object, Verdict>> leaving;
    for (py::handle item : cache.attr("items")()) {
        auto [name, module] = pyutil::unpack_pair(item);
        Verdict verdict = judge(name, module);
        if (verdict != Verdict::keep) leaving.emplace_back(name, verdict);
    }
    for (auto &[name, verdict] : leaving) {
        py::object module = cache.attr("pop")(name);
        if (verdict == Verdict::set_aside) kept.set_aside[name] = module;
    }
    if (changed || !leaving.empty()) {
        forget_answers();
        kept.failures.clear();
    }
    found_files.attr("clear")();
}

}  // namespace

void refresh_module_cache(py::handle run_path) {
    State &kept = state();
    kept.listings.next_pass();
    with_path_ahead(run_path, [&] { weigh_cached_modules(kept); });
}

void register_module_records() {
    MANAGER.attr("register_transform")(*ModuleNode, py::cpp_function(&record_file, py::arg("module")));
}

}  // namespace engine
