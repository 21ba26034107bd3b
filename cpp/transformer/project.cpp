// The project fix drivers: the differ's fixed texts for a project, and
// those texts written over the project's files.
//
// Writing is guarded: every target is resolved before anything is written,
// and one that is not a regular file (or a new file in an existing
// directory) inside the resolved project root is refused.  Each file is
// written to a temporary file beside it and moved into place, so a failed
// write leaves the file as it was; it keeps its mode, its owner and group
// (where this process may set them; both are set before the text goes in,
// so the text is never more open than the file was) and its newline style,
// and is written in UTF-8, the encoding the differ reads it in.
#include "transformer.hpp"

#include <string>
#include <vector>

namespace transformer {

namespace {

const pyutil::Import os{"os"};
const pyutil::Import stat_module{"stat"};
const pyutil::Import token_hex{"secrets", "token_hex"};

py::object transform_files(py::object project_root, py::object whitelist) {
    py::object meta = global("meta");
    py::object settings_modpath = meta.attr("get_settings_modpath")(project_root);
    py::object code_style = meta.attr("get_code_style")(project_root);
    return global("diff").attr("get_diff_plaintext")(
        py::arg("project_root") = project_root, py::arg("whitelist") = whitelist,
        py::arg("settings_modpath") = settings_modpath, py::arg("code_style") = code_style);
}

[[noreturn]] void refuse(py::handle path, const char *why) {
    pyutil::raise(PyExc_ValueError, py::str("refusing to write {!r}: {}").attr("format")(path, why));
}

// The file a differ's path names, resolved; refused unless it lies inside
// `root` (resolved) and is a regular file or a new file in an existing
// directory.
py::object checked_target(py::handle root, py::handle path) {
    py::object target = (root.attr("joinpath")(path)).attr("resolve")();
    if (!pyutil::truthy(target.attr("is_relative_to")(root))) refuse(path, "it lies outside the project root");
    if (pyutil::truthy(target.attr("exists")())) {
        if (!pyutil::truthy(target.attr("is_file")())) refuse(path, "it is not a regular file");
    } else if (!pyutil::truthy(target.attr("parent").attr("is_dir")())) {
        refuse(path, "its directory does not exist");
    }
    return target;
}

// The line end the file uses (that of its first line), "\n" for a new file.
py::str newline_of(py::handle target) {
    if (!pyutil::truthy(target.attr("exists")())) return py::str("\n");
    std::string data = py::bytes(target.attr("read_bytes")());
    std::size_t end = data.find_first_of("\r\n");
    if (end == std::string::npos || data[end] == '\n') return py::str("\n");
    return py::str(end + 1 < data.size() && data[end + 1] == '\n' ? "\r\n" : "\r");
}

// A new, empty file beside `target`; its path and open descriptor.  It is
// made readable by its owner alone (0600, less the umask) when it is to
// replace a file, whose owner and mode it takes before any text goes in, so
// that the text is never more open than the file it replaces; a new file is
// made with the mode of new files.
std::pair<py::object, py::object> make_temporary(py::handle target, bool replaces) {
    py::object directory = target.attr("parent");
    int flags = PyLong_AsLong(os.attr("O_WRONLY").ptr()) | PyLong_AsLong(os.attr("O_CREAT").ptr()) |
                PyLong_AsLong(os.attr("O_EXCL").ptr());
    int mode = replaces ? 0600 : 0666;
    for (int attempt = 0;; ++attempt) {
        py::str name = py::str(".{}.{}.tmp").attr("format")(target.attr("name"), token_hex(4));
        py::object candidate = directory.attr("joinpath")(name);
        try {
            return {candidate, os.attr("open")(candidate, flags, mode)};
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_FileExistsError) || attempt >= 100) throw;
        }
    }
}

// `text` with every line end read as "\n", as a file read in text mode
// gives it, so that writing it in the file's own style never doubles one.
py::object universal_newlines(py::handle text) {
    return text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
}

// Gives the new file the owner and group of the file it replaces, as far as
// this process may (only root gives a file away; an owner may still change
// its group to one of its own; some file systems keep no owners and answer
// EOPNOTSUPP), then its mode: after the change of owner, which may clear
// set-id bits.
void keep_owner_and_mode(py::handle descriptor, py::handle status) {
    py::object uid = status.attr("st_uid"), gid = status.attr("st_gid");
    for (py::object owner : {uid, py::object(py::int_(-1))}) {
        try {
            os.attr("fchown")(descriptor, owner, gid);
            break;
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_OSError)) throw;
        }
    }
    os.attr("fchmod")(descriptor, stat_module.attr("S_IMODE")(status.attr("st_mode")));
}

// Writes `text` over `target` through a temporary file, keeping the file's
// mode, owner, group and newline style.
void write_replacing(py::handle target, py::handle text) {
    py::str newline = newline_of(target);
    py::object status = py::none();
    if (pyutil::truthy(target.attr("exists")())) status = os.attr("stat")(target);
    auto [temporary, descriptor] = make_temporary(target, !status.is_none());
    try {
        py::object file;
        try {
            if (!status.is_none()) keep_owner_and_mode(descriptor, status);
            file = os.attr("fdopen")(descriptor, "w", py::arg("encoding") = "utf-8", py::arg("newline") = newline);
        } catch (py::error_already_set &) {
            os.attr("close")(descriptor);
            throw;
        }
        try {
            file.attr("write")(universal_newlines(text));
            file.attr("flush")();
            os.attr("fsync")(file.attr("fileno")());
        } catch (py::error_already_set &) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
        os.attr("replace")(temporary, target);
    } catch (py::error_already_set &) {
        try {
            os.attr("unlink")(temporary);
        } catch (py::error_already_set &) {
            // The write's own error is the one to report.
        }
        throw;
    }
}

py::list trasform_files_in_place(py::object project_root, py::object whitelist) {
    // Every pair is read before any file is touched; a later text for a path
    // replaces the earlier one and keeps its place.
    py::dict transformed_files;
    py::object result =
        global("transform_files")(py::arg("project_root") = project_root, py::arg("whitelist") = whitelist);
    for (py::handle item : result) {
        auto [source, path] = pyutil::unpack_pair(item);
        transformed_files[path] = source;
    }

    py::object root = global("pathlib").attr("Path")(project_root).attr("resolve")();
    std::vector<std::pair<py::object, py::object>> targets;  // (target, text)
    for (auto [path, source] : transformed_files)
        targets.emplace_back(checked_target(root, path), py::reinterpret_borrow<py::object>(source));

    py::list paths;
    std::size_t index = 0;
    for (auto [path, source] : transformed_files) {
        write_replacing(targets[index++].first, source);
        paths.append(path);
    }
    return paths;
}

}  // namespace

void bind_project(py::module_ &m) {
    m.def("transform_files", &transform_files, py::arg("project_root"), py::arg("whitelist"),
          "The differ's (fixed text, project-relative path) pairs for the project.");
    m.def("trasform_files_in_place", &trasform_files_in_place, py::arg("project_root"), py::arg("whitelist"),
          "Writes the differ's fixed texts over the project's files; returns the paths written.");
}

}  // namespace transformer
