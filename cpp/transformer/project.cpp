// The project fix drivers: the differ's fixed texts for a project, and
// those texts written over the project's files.
//
// Writing is guarded: every target is resolved before anything is written,
// and one that is not a regular file (or a new file in an existing
// directory) inside the resolved project root is refused.  Then every text
// is encoded (UTF-8, the encoding the differ reads it in, each untouched
// line with its own line end and the others in the file's style), and every target is checked as this process may write it:
// the file opened for writing, as its mode, owner and group allow, and its
// directory writable, for the temporary file; one that may not be written
// stops the run with PermissionError naming it, before any file is written.
//
// Each file is written to a temporary file beside it and moved into place,
// so a failed write leaves the file as it was.  The temporary file is made
// for its owner alone and takes the file's owner, group, mode and access
// control list before the text goes in; where it cannot take them all (only
// root gives a file away, an owner gives it only to a group of its own, a
// directory's default access control list reaches new files), the text is
// written into the file itself instead, which keeps all of them: no file
// ever changes owner or group, and nobody who could not read a file can
// read it afterwards.
#include "transformer.hpp"

#include <string>
#include <tuple>
#include <vector>

namespace transformer {

namespace {

const pyutil::Import os{"os"};
const pyutil::Import stat_module{"stat"};
const pyutil::Import errno_module{"errno"};
const pyutil::Import token_hex{"secrets", "token_hex"};
const pyutil::Import sequence_matcher{"difflib", "SequenceMatcher"};
const pyutil::Import re_split{"re", "split"};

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


int os_flag(const char *name) { return os.attr(name).cast<int>(); }

// Raises `error` (an exception instance) with `cause` as its __cause__.
[[noreturn]] void raise_caused(py::object error, py::error_already_set &cause) {
    PyException_SetCause(error.ptr(), cause.value().inc_ref().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// The file opened for writing (not truncated): the test of whether this
// process may write it, with the error, naming the file, that opening it
// for writing gives.
py::object open_for_writing(py::handle target) {
    return os.attr("open")(os.attr("fspath")(target), os_flag("O_WRONLY"));
}

// Raises PermissionError naming `target` unless this process may write the
// file (an existing one) and make a file in its directory.
void check_writable(py::handle target, bool exists) {
    if (exists) os.attr("close")(open_for_writing(target));
    py::object directory = target.attr("parent");
    int access = os_flag("W_OK") | os_flag("X_OK");
    if (!pyutil::truthy(os.attr("access")(directory, access, py::arg("effective_ids") = true))) {
        PyErr_SetObject(PyExc_PermissionError,
                        py::make_tuple(errno_module.attr("EACCES"),
                                       "Permission denied: no file can be made in its directory",
                                       os.attr("fspath")(target))
                            .ptr());
        throw py::error_already_set();
    }
}

// A new, empty file beside `target`; its path and open descriptor.  It is
// made readable by its owner alone (0600, less the umask) when it is to
// replace a file, whose owner and mode it takes before any text goes in, so
// that the text is never more open than the file it replaces; a new file is
// made with the mode of new files.  An error names `target`, the file to be
// written.
std::pair<py::object, py::object> make_temporary(py::handle target, bool replaces) {
    py::object directory = target.attr("parent");
    int flags = os_flag("O_WRONLY") | os_flag("O_CREAT") | os_flag("O_EXCL");
    int mode = replaces ? 0600 : 0666;
    for (int attempt = 0;; ++attempt) {
        py::str name = py::str(".{}.{}.tmp").attr("format")(target.attr("name"), token_hex(4));
        py::object candidate = directory.attr("joinpath")(name);
        try {
            return {candidate, os.attr("open")(candidate, flags, mode)};
        } catch (py::error_already_set &e) {
            if (e.matches(PyExc_FileExistsError) && attempt < 100) continue;
            if (!e.matches(PyExc_OSError)) throw;
            py::object error = e.value();
            py::str why = py::str("{} (making a temporary file beside it)").attr("format")(error.attr("strerror"));
            raise_caused(py::handle(PyExc_OSError)(error.attr("errno"), why, os.attr("fspath")(target)), e);
        }
    }
}

// `text` with every line end read as "\n", as a file read in text mode
// gives it, so that writing it in the file's own style never doubles one.
py::object universal_newlines(py::handle text) {
    return text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
}

// A text's lines without their ends, and each line's end ("\r\n", "\r" or
// "\n": the ends a file read in text mode knows; "" for a last line
// without one).
struct Lines {
    py::list contents, ends;
};

Lines lines_of(py::handle text) {
    py::list parts = re_split("(\r\n|\r|\n)", text);  // content, end, content, ..., content
    Py_ssize_t count = static_cast<Py_ssize_t>(py::len(parts));
    Lines lines;
    for (Py_ssize_t i = 0; i < count; i += 2) {
        bool last = i + 1 == count;
        // The empty piece after a final line end is no line.
        if (last && i > 0 && !pyutil::truthy(parts[i])) break;
        lines.contents.append(parts[i]);
        lines.ends.append(last ? py::str("") : py::str(parts[i + 1]));
    }
    return lines;
}

// The text that goes into `target`: `text` (whose line ends the differ read
// as "\n") with each line that the fixes left as it was keeping its own
// line end from the file, and every other line taking the file's style,
// that of its first line ("\n" for a new file or one of a single line).  A
// file with mixed line ends keeps them: lines are matched as a line diff
// matches them, on their text without ends.
py::object with_own_line_ends(py::handle target, py::handle text) {
    py::object universal = universal_newlines(text);
    if (!pyutil::truthy(target.attr("exists")())) return universal;
    py::object data = target.attr("read_bytes")();
    Lines old = lines_of(data.attr("decode")("utf-8", "surrogateescape"));
    py::str style = pyutil::truthy(old.ends[0]) ? py::str(old.ends[0]) : py::str("\n");
    // A file of one style takes it on every line, with no matching (which a
    // long file would pay for).
    py::set kinds(old.ends);
    kinds.attr("discard")("");
    if (py::len(kinds) < 2) return universal.attr("replace")("\n", style);

    Lines lines = lines_of(universal);
    py::list ends;
    for (py::handle end : lines.ends) ends.append(pyutil::truthy(end) ? style : py::str(""));
    py::object matcher = sequence_matcher(py::none(), old.contents, lines.contents, py::arg("autojunk") = false);
    for (py::handle opcode : matcher.attr("get_opcodes")()) {
        if (!pyutil::eq(opcode[py::int_(0)], "equal")) continue;
        Py_ssize_t from_old = opcode[py::int_(1)].cast<Py_ssize_t>(), to_old = opcode[py::int_(2)].cast<Py_ssize_t>();
        Py_ssize_t from_new = opcode[py::int_(3)].cast<Py_ssize_t>();
        for (Py_ssize_t k = 0; k < to_old - from_old; ++k) {
            py::object own = old.ends[from_old + k];
            if (pyutil::truthy(ends[from_new + k]) && pyutil::truthy(own)) ends[from_new + k] = own;
        }
    }
    py::list pieces;
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(ends)); ++i) {
        pieces.append(lines.contents[i]);
        pieces.append(ends[i]);
    }
    return py::str("").attr("join")(pieces);
}

// The bytes that go into `target`: `text` in UTF-8, with the file's line
// ends.
py::object encoded(py::handle target, py::handle text) {
    return with_own_line_ends(target, text).attr("encode")("utf-8");
}

// The access control list of an open file: its bytes, None for none (or a
// file system without them), or a new object, equal to nothing, where it
// cannot be read.
py::object access_control_list(py::handle descriptor) {
    if (!py::hasattr(*os, "getxattr")) return py::none();
    try {
        return os.attr("getxattr")(descriptor, "system.posix_acl_access");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError)) throw;
        py::object code = e.value().attr("errno");
        for (const char *none : {"ENODATA", "ENOTSUP", "EOPNOTSUPP"})
            if (py::hasattr(*errno_module, none) && pyutil::eq(code, errno_module.attr(none))) return py::none();
        return py::module_::import("builtins").attr("object")();
    }
}

// Gives the temporary file the owner, group and mode of the file it
// replaces (`status`, open as `original`), the owner first (a change of
// owner may clear set-id bits); answers whether it then has them all, and
// the file's access control list (a directory's default list reaches a new
// file).  A change that this process may not make (only root gives a file
// away; an owner gives it only to a group of its own; some file systems keep
// no owners) answers false.
bool takes_owner_group_and_mode(py::handle descriptor, py::handle status, py::handle original) {
    py::object uid = status.attr("st_uid"), gid = status.attr("st_gid");
    py::object mode = stat_module.attr("S_IMODE")(status.attr("st_mode"));
    auto same = [&](py::handle now) {
        return pyutil::eq(now.attr("st_uid"), uid) && pyutil::eq(now.attr("st_gid"), gid) &&
               pyutil::eq(stat_module.attr("S_IMODE")(now.attr("st_mode")), mode);
    };
    try {
        py::object now = os.attr("fstat")(descriptor);
        if (!pyutil::eq(now.attr("st_uid"), uid) || !pyutil::eq(now.attr("st_gid"), gid))
            os.attr("fchown")(descriptor, uid, gid);
        os.attr("fchmod")(descriptor, mode);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError)) throw;
        return false;
    }
    return same(os.attr("fstat")(descriptor)) &&
           pyutil::eq(access_control_list(descriptor), access_control_list(original));
}

// Writes `data` to the open descriptor and flushes it to the disk; the
// descriptor stays open.
void write_all(py::handle descriptor, py::handle data) {
    py::object file = os.attr("fdopen")(descriptor, "wb", py::arg("closefd") = false);
    pyutil::closing(file, [&] {
        file.attr("write")(data);
        file.attr("flush")();
    });
    os.attr("fsync")(descriptor);
}

// `os.<function>(argument)` on the way out of a failed write, whose own
// error is the one to report: an OSError of the call is dropped.
void quietly(const char *function, py::handle argument) {
    try {
        os.attr(function)(argument);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

// Removes a temporary file that is not to be moved into place, closing its
// descriptor first unless it is closed already.
void discard(py::handle temporary, py::handle descriptor, bool closed) {
    if (!closed) quietly("close", descriptor);
    quietly("unlink", temporary);
}

// Writes `data` into the temporary file and moves it over `target`; the
// temporary file is removed when that fails.
void write_and_replace(py::handle target, py::handle temporary, py::handle descriptor, py::handle data) {
    bool closed = false;
    try {
        write_all(descriptor, data);
        closed = true;
        os.attr("close")(descriptor);
        os.attr("replace")(temporary, target);
    } catch (py::error_already_set &) {
        discard(temporary, descriptor, closed);
        throw;
    }
}

// Writes `data` into the file `target` itself, open as `descriptor`.  A
// write that fails part way (a full disk) puts the file's own bytes back
// before the error goes on, so that the file is not left cut short.
void write_into_itself(py::handle target, py::handle descriptor, py::handle data) {
    py::object before = target.attr("read_bytes")();
    auto overwrite = [&](py::handle bytes) {
        os.attr("lseek")(descriptor, 0, os.attr("SEEK_SET"));
        os.attr("ftruncate")(descriptor, 0);
        write_all(descriptor, bytes);
    };
    try {
        overwrite(data);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError)) throw;
        try {
            overwrite(before);
        } catch (py::error_already_set &again) {
            if (!again.matches(PyExc_OSError)) throw;  // the write's own error is the one to report
        }
        throw;
    }
}

// Writes `data` over `target` (or makes it, when it does not exist) through
// a temporary file that takes the file's owner, group and mode; into the
// file itself where the temporary file cannot take them.
void write_file(py::handle target, py::handle data, bool exists) {
    if (!exists) {
        auto [temporary, descriptor] = make_temporary(target, false);
        write_and_replace(target, temporary, descriptor, data);
        return;
    }
    py::object original = open_for_writing(target);
    try {
        py::object status = os.attr("fstat")(original);
        auto [temporary, descriptor] = make_temporary(target, true);
        bool replaces;
        try {
            replaces = takes_owner_group_and_mode(descriptor, status, original);
        } catch (py::error_already_set &) {
            discard(temporary, descriptor, false);
            throw;
        }
        if (replaces) {
            write_and_replace(target, temporary, descriptor, data);
        } else {
            discard(temporary, descriptor, false);
            write_into_itself(target, original, data);
        }
    } catch (py::error_already_set &) {
        quietly("close", original);
        throw;
    }
    os.attr("close")(original);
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

    // Then every target is resolved, every text encoded and every target
    // checked, before the first file is written.
    py::object root = global("pathlib").attr("Path")(project_root).attr("resolve")();
    struct Write {
        py::object path, target, data;
        bool exists;
    };
    std::vector<Write> writes;
    for (auto [path, source] : transformed_files) {
        py::object target = checked_target(root, path);
        bool exists = pyutil::truthy(target.attr("exists")());
        writes.push_back({py::reinterpret_borrow<py::object>(path), target, encoded(target, source), exists});
    }
    for (const Write &write : writes) check_writable(write.target, write.exists);

    py::list paths;
    for (const Write &write : writes) {
        write_file(write.target, write.data, write.exists);
        paths.append(write.path);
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
