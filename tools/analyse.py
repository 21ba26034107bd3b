"""The outside runner: analyses one Django project and prints its findings as
a table sorted by path and line, each with its text, followed by a summary of
what the analysis found out about the project (its Django version and its
settings module, or that it found none); with --json it prints the message
records themselves.

    python tools/analyse.py PROJECT_DIR [--json] [--jobs N]

Exit status: 0 when the project was analysed, whatever was found; 2 for a
wrong command line; 3 when the project cannot be analysed as it stands, with
one line "<file or setting>: <reason>" on standard error: the project
directory does not exist or cannot be entered; its pyproject.toml, manage.py
or a settings module (any module that the settings checks read) cannot be
found, read, decoded or parsed; a dependency file, a file to analyse or a directory
of the project cannot be read; or the [tool.quillon] table is no table, holds
a value of the wrong type or names a directory that the project does not
have.  Other flaws of the analysed files
do not stop the analysis: a module to analyse that does not decode or parse
is reported as a syntax error (E0001), a template that is not UTF-8 is passed
over, and so is a dependency file that does not parse (undecodable bytes in
one are dropped).  Any other error is a fault of the runner or the engine and
ends with its traceback.
"""

import argparse
import contextlib
import json
import os
import re
import sys
import tempfile
import tokenize
import tomllib
from pathlib import Path

BAD_INPUT = 3
# The Django version that the checks assume when the dependency files name no
# known release (the engine's own default).
ASSUMED_DJANGO_VERSION = "3.2"


class BadInput(Exception):
    """The project cannot be analysed as it stands: `where` names the file or
    setting, `reason` says what is wrong with it."""

    def __init__(self, where, reason):
        super().__init__(f"{where}: {reason}")


# The engine's modules, bound by import_engine.
checker = dependencies = meta = render = builder = modutils = AstroidSyntaxError = None


def import_engine(project):
    """Imports the engine, then makes the project root the working directory.

    pylint reads the configuration files of the working directory when it is
    first imported, and prints to standard output or fails on a
    pyproject.toml or setup.cfg it cannot read; so the engine is imported in
    an empty directory, and only the engine reads the project's files."""
    global checker, dependencies, meta, render, builder, modutils, AstroidSyntaxError
    with tempfile.TemporaryDirectory() as empty:
        os.chdir(empty)
        from astroid import AstroidSyntaxError, builder, modutils

        from quillon.staticanalysis import checker, dependencies, meta, render
        try:
            os.chdir(project.root)
        except OSError as error:
            raise BadInput(project.argument, error.strerror) from None


def source_error(error):
    """Why a Python source could not be read, decoded or parsed."""
    if isinstance(error, OSError):
        return error.strerror or str(error)
    if isinstance(error, AstroidSyntaxError):
        cause = error.error
        line = getattr(cause, "lineno", None)
        message = getattr(cause, "msg", None) or str(cause)
        return f"does not parse: {message}" + (f" (line {line})" if line else "")
    if isinstance(error, SyntaxError):
        # The encoding check of tokenize: "invalid or missing encoding
        # declaration for '<path>'", "unknown encoding for '<path>': <name>".
        return "does not decode: " + re.sub(r" for '[^']*'", "", error.msg)
    return f"does not decode: {error}"


class Project:
    """The project directory as the user named it, and what the runner finds
    out about it before the analysis."""

    def __init__(self, argument, root):
        self.argument = argument
        self.root = root

    def shown(self, path):
        """`path` (absolute, or relative to the project root) as the user sees
        it: below the project directory as the command line named it."""
        path = Path(path)
        if path.is_absolute():
            try:
                path = path.relative_to(self.root)
            except ValueError:
                return str(path)
        return os.path.normpath(os.path.join(self.argument, path))

    def check_configuration(self):
        """The [tool.quillon] table must be readable TOML with a string or a
        list of strings for each key the engine reads, and the directories it
        names must be directories of the project."""
        path = meta.find_pyproject_toml(self.root)
        if not path:
            return
        where = self.shown(path)
        try:
            meta.parse_pyproject_toml(path)
        except OSError as error:
            raise BadInput(where, error.strerror) from None
        except UnicodeDecodeError as error:
            raise BadInput(where, f"is not UTF-8 ({error})") from None
        except tomllib.TOMLDecodeError as error:
            raise BadInput(where, f"is not valid TOML: {error}") from None
        except TypeError as error:
            # A "tool" or "quillon" entry that is no table; the text names the file.
            raise BadInput(where, str(error).removeprefix(f"{path}: ")) from None
        config = meta.get_toml_config(self.root)
        for key, value in config.items():
            if not (isinstance(value, str) or (isinstance(value, list) and all(isinstance(v, str) for v in value))):
                raise BadInput(f"{where} [tool.quillon] {key}",
                               f"{value!r} is not a string or a list of strings")
        directories = config.get("directories")
        for directory in [directories] if isinstance(directories, str) else directories or []:
            place = Path(os.path.normpath(self.root / directory))
            if not place.is_relative_to(self.root):
                raise BadInput(f"{where} [tool.quillon] directories", f"{directory!r} lies outside the project")
            if not place.is_dir():
                raise BadInput(f"{where} [tool.quillon] directories", f"{directory!r} is not a directory")

    def find_settings(self):
        """manage.py, the settings module it names (or None) and the settings
        modules the settings checks read, as the engine finds them; a manage.py
        or settings module that the engine could not read is bad input."""
        try:
            self.manage = meta.get_manage_file(self.root)
        except meta.ManageFileMissingError:
            self.manage, self.settings_module, self.settings_files = None, None, []
            return
        try:
            self.settings_module = meta.get_settings_modpath(self.root)
        except (OSError, SyntaxError, UnicodeDecodeError, AstroidSyntaxError) as error:
            raise BadInput(self.shown(self.manage), source_error(error)) from None
        self.settings_files = list(meta.get_settings_files(self.root))
        # The engine reads every settings module: the settings checks judge
        # each, and ROOT_URLCONF is looked for in them.  Each is read and
        # parsed here as the engine reads it (the tree is not kept under the
        # module's name, where the lint would find it).
        for modpath in self.settings_files:
            # A settings module named after its path ("conf.d/settings.py")
            # may have no file that the import path finds by that name.
            try:
                path = modutils.file_from_modpath(modpath.split("."))
            except ImportError:
                path = None
            if path is None:
                raise BadInput(f"settings module {modpath}", "no file of that name is found on the import path")
            try:
                with tokenize.open(path) as file:
                    builder.parse(file.read(), path=path)
            except (OSError, SyntaxError, UnicodeDecodeError, AstroidSyntaxError) as error:
                raise BadInput(self.shown(path), source_error(error)) from None

    def find_files(self):
        """The files to analyse, each of which must be readable."""
        try:
            files = meta.get_files_to_check_in_project(["."], project_root=self.root)
        except OSError as error:
            raise BadInput(self.shown(error.filename), error.strerror) from None
        for path in files:
            try:
                open(path, "rb").close()
            except OSError as error:
                raise BadInput(self.shown(path), error.strerror) from None
        return files

    def check_dependency_files(self):
        try:
            dependencies.resolve_django_version(self.root)
        except OSError as error:
            raise BadInput(self.shown(error.filename), error.strerror) from None

    def settings_summary(self):
        if self.manage is None:
            return "Settings module: none, as the project has no manage.py"
        manage = self.manage.relative_to(self.root)
        if self.settings_module is None:
            return (f"Settings module: none, as {manage} has no os.environ.setdefault(\"DJANGO_SETTINGS_MODULE\", ...) "
                    f"with a value read as a text at its top level or directly in a top-level if block or function")
        if not self.settings_files:
            return f"Settings module: none, as {manage} names {self.settings_module}, which could not be located"
        return (f"Settings module: {self.settings_module}, named by {manage}; "
                f"the settings checks read {', '.join(self.settings_files)}")


def django_summary(meta_messages):
    """The Django version the project targets, or which files named none."""
    for m in meta_messages:
        body = m["body"]
        return f"{m['path']:40s} {m['message-id']}  Django {body['specs'] or '(any)'}: lowest release line {body['minor']}"
    read = [*dependencies.dparse_file_types, "setup.py"]
    known = dependencies.versions
    return (f"Django version: none, as no requirement on a known release ({known[0]} to {known[-1]}) "
            f"was found in {', '.join(read[:-1])} or {read[-1]} of the project directory; "
            f"the checks assume Django {ASSUMED_DJANGO_VERSION}")


def print_table(project, messages):
    findings = [m for m in messages if m.get("message_type") != "meta"]
    findings.sort(key=lambda m: (str(m["path"]), m.get("line") or 0, m.get("column") or 0))
    # The findings' texts as the advice renderer writes them from the
    # message templates; the table shows no source lines.
    advice = render.render_message_centric_advice(
        messages=findings, settings=None, settings_modpath=None, code_style=None, code_reader=lambda path: "")
    for m, entry in zip(findings, advice):
        where = f"{m['path']}:{m.get('line')}:{m.get('column')}"
        symbol = m.get("symbol") or checker.message_id_symbol_store.get(m["message-id"], "")
        print(f"{where:40s} {m['message-id']}  {symbol:30s} {entry['text']}")
    print(django_summary([m for m in messages if m.get("message_type") == "meta"]))
    print(project.settings_summary())
    print(f"{len(findings)} findings in {len({m['path'] for m in findings})} files")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Analyse a Django project and print its findings.")
    parser.add_argument("project", help="the project directory")
    parser.add_argument("--json", action="store_true", help="print the message records as JSON")
    parser.add_argument("--jobs", type=int, default=0, help="worker processes for the Python lint (0: one)")
    options = parser.parse_args(argv)

    try:
        root = Path(options.project).resolve()
        if not root.is_dir():
            raise BadInput(options.project, "not a directory" if root.exists() else "no such directory")
        project = Project(options.project, root)
        import_engine(project)
        # The engine finds the project's modules (its settings) on the import
        # path, as Django's manage.py does.
        sys.path.insert(0, str(root))
        project.check_configuration()
        project.find_settings()
        files = project.find_files()
        project.check_dependency_files()
    except BadInput as error:
        print(error, file=sys.stderr)
        return BAD_INPUT
    files["META"] = None
    # The engine's progress display goes to standard error, out of the way of
    # the findings.
    with contextlib.redirect_stdout(sys.stderr):
        messages = checker.get_messages(str(root), files, ASSUMED_DJANGO_VERSION, jobs=options.jobs)

    if options.json:
        json.dump(messages, sys.stdout, indent=2, default=str)
        print()
    else:
        print_table(project, messages)
    return 0


if __name__ == "__main__":
    sys.exit(main())
