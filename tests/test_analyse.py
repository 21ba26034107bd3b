"""tools/analyse as a user meets it: the table of findings with their texts,
the summary of what the analysis found out about the project (or why it found
nothing), the JSON records, bad input ending in one line on standard error
with exit status 3, and flaws that are reported or passed over instead; the
README's Python examples, run as written; and the bounded pool that runs them."""
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path
from typing import NamedTuple

import pytest

TOOL = Path(__file__).parent.parent / "tools" / "analyse.py"
README = Path(__file__).parent.parent / "README.md"
SAMPLE_PROJECT = Path(__file__).parent.parent / "examples" / "bookshop"
STORE = Path(__file__).parent / "fixtures" / "analyse" / "store"
BAD_INPUT = 3
AS_ROOT = os.geteuid() == 0
DIRECTORY = object()    # a change that puts a directory at a path
UNREADABLE = object()   # a change that takes every permission from a path


class Case(NamedTuple):
    changes: dict          # {path in the store project: text (dedented), bytes, DIRECTORY, UNREADABLE or None (removed)}
    expected: object       # the line on standard error, the summary lines, or the table lines Shown
    argument: str = "store"
    options: tuple = ()

    @property
    def unreadable(self):
        return any(change is UNREADABLE for change in self.changes.values())


NOT_UTF8 = b"# caf\xe9\n"
MANAGE = (STORE / "manage.py").read_text()

BAD_INPUTS = {
    "manage.py does not parse": Case(
        {"manage.py": 'import os\n\nif True:\n    os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings"\n'},
        "store/manage.py: does not parse: '(' was never closed (line 4)"),
    "manage.py is not UTF-8": Case(
        {"manage.py": NOT_UTF8 + MANAGE.encode()},
        "store/manage.py: does not decode: invalid or missing encoding declaration"),
    "manage.py names an unknown encoding": Case(
        {"manage.py": b"# -*- coding: klingon -*-\n" + MANAGE.encode()},
        "store/manage.py: does not decode: unknown encoding: klingon"),
    "manage.py is a directory": Case({"manage.py": DIRECTORY}, "store/manage.py: Is a directory"),
    "the settings module does not parse": Case(
        {"shop/settings.py": 'ROOT_URLCONF = "shop.urls"\nDEBUG = (\n'},
        "store/shop/settings.py: does not parse: '(' was never closed (line 2)"),
    "the settings module is not UTF-8": Case(
        {"shop/settings.py": NOT_UTF8 + b'ROOT_URLCONF = "shop.urls"\n'},
        "store/shop/settings.py: does not decode: invalid or missing encoding declaration"),
    "pyproject.toml is not TOML": Case(
        {"pyproject.toml": "[tool.quillon\n"},
        "store/pyproject.toml: is not valid TOML: Expected ']' at the end of a table declaration (at line 1, column 14)"),
    "pyproject.toml is not UTF-8": Case(
        {"pyproject.toml": NOT_UTF8 + b"[tool.quillon]\n"},
        "store/pyproject.toml: is not UTF-8 ('utf-8' codec can't decode byte 0xe9 in position 5: "
        "invalid continuation byte)"),
    "[tool] quillon is no table": Case(
        {"pyproject.toml": '[tool]\nquillon = "C2000"\n'},
        'store/pyproject.toml: the entry "quillon" of the configuration is not a table'),
    "ignore = 5": Case(
        {"pyproject.toml": "[tool.quillon]\nignore = 5\n"},
        "store/pyproject.toml [tool.quillon] ignore: 5 is not a string or a list of strings"),
    "disable holds a number": Case(
        {"pyproject.toml": '[tool.quillon]\n--disable = ["C2000", 7000]\n'},
        "store/pyproject.toml [tool.quillon] disable: ['C2000', 7000] is not a string or a list of strings"),
    "enable = true": Case(
        {"pyproject.toml": "[tool.quillon]\nenable = true\n"},
        "store/pyproject.toml [tool.quillon] enable: True is not a string or a list of strings"),
    "directories outside the project": Case(
        {"pyproject.toml": '[tool.quillon]\ndirectories = ["catalog", "../elsewhere"]\n'},
        "store/pyproject.toml [tool.quillon] directories: '../elsewhere' lies outside the project"),
    "directories that do not exist": Case(
        {"pyproject.toml": '[tool.quillon]\ndirectories = "catalogue"\n'},
        "store/pyproject.toml [tool.quillon] directories: 'catalogue' is not a directory"),
    "the project is a file": Case({}, "store/manage.py: not a directory", argument="store/manage.py"),
    "the project does not exist": Case({}, "shop: no such directory", argument="shop"),
    "a module that cannot be read": Case(
        {"catalog/models.py": UNREADABLE}, "store/catalog/models.py: Permission denied"),
    "a template directory that cannot be read": Case(
        {"catalog/templates": UNREADABLE}, "store/catalog/templates: Permission denied"),
    # Every settings module is read, also one that does not set ROOT_URLCONF.
    "a settings module without ROOT_URLCONF does not parse": Case(
        {"shop/settings.py": 'SECRET_KEY = "x"\nif True\n    DEBUG = 1\n'},
        "store/shop/settings.py: does not parse: expected ':' (line 2)"),
    "a settings module without ROOT_URLCONF is not UTF-8": Case(
        {"shop/settings.py": NOT_UTF8 + b'SECRET_KEY = "x"\n'},
        "store/shop/settings.py: does not decode: invalid or missing encoding declaration"),
    "another settings module does not parse": Case(
        {"shop/local_settings.py": "DEBUG = (\n"},
        "store/shop/local_settings.py: does not parse: '(' was never closed (line 1)"),
    # Named after its path, which is no module name.
    "a settings module that the import path does not find": Case(
        {"shop/conf.d/settings_local.py": "DEBUG = True\n"},
        "settings module shop.conf.d.settings_local: no file of that name is found on the import path"),
    "a settings module that cannot be read": Case(
        {"shop/settings.py": UNREADABLE}, "store/shop/settings.py: Permission denied"),
    "a dependency file that cannot be read": Case(
        {"requirements.txt": UNREADABLE}, "store/requirements.txt: Permission denied"),
    "the project directory cannot be entered": Case({".": UNREADABLE}, "store: Permission denied"),
}

NO_DJANGO_VERSION = (
    "Django version: none, as no requirement on a known release (1.11 to 3.2) was found in requirements.txt, "
    "conda.yml, setup.cfg, Pipfile.lock, Pipfile or setup.py of the project directory; the checks assume Django 3.2")


def django_line(path, specs, release_line):
    return f"{path:40s} C1000  Django {specs}: lowest release line {release_line}"


DJANGO_2_2 = django_line("requirements.txt", ">=2.2,<3.0", "2.2")
SETTINGS_FOUND = "Settings module: shop.settings, named by manage.py; the settings checks read shop.settings"

NO_SETTINGS_MODULE = ('Settings module: none, as manage.py has no os.environ.setdefault("DJANGO_SETTINGS_MODULE", ...) '
                      "with a value read as a text at its top level or directly in a top-level if block or function")

SUMMARIES = {
    "both found": Case({}, [DJANGO_2_2, SETTINGS_FOUND]),
    "no manage.py, a Django release the resolution does not know": Case(
        {"manage.py": None, "requirements.txt": "Django>=4.2\n"},
        [NO_DJANGO_VERSION, "Settings module: none, as the project has no manage.py"]),
    "the variable set at the top of manage.py, dependencies only in pyproject.toml": Case(
        {"manage.py": 'import os\n\nos.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")\n',
         "requirements.txt": None,
         "pyproject.toml": '[project]\nname = "store"\ndependencies = ["Django>=2.2,<3.0"]\n'},
        [NO_DJANGO_VERSION, SETTINGS_FOUND]),
    "the variable set only inside a class, an exact 1.11 release": Case(
        {"manage.py": 'import os\n\nclass Settings:\n    os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")\n',
         "requirements.txt": "Django==1.11.29\n"},
        [django_line("requirements.txt", "==1.11.29", "1.11"),
         NO_SETTINGS_MODULE]),
    "the variable set from a value that is no text": Case(
        {"manage.py": """\
            import os

            if __name__ == "__main__":
                from mezzanine.utils.conf import real_project_name

                settings_module = "%s.settings" % real_project_name("shop")
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", settings_module)
            """},
        [DJANGO_2_2, NO_SETTINGS_MODULE]),
    "a requirement reaching past the known releases": Case(
        {"requirements.txt": "Django>=2.2,<5.0\n"}, [django_line("requirements.txt", ">=2.2,<5.0", "2.2"), SETTINGS_FOUND]),
    "a settings module that is not there, a nested requirement file": Case(
        {"manage.py": MANAGE.replace("shop.settings", "shop.production"),
         "requirements.txt": "-r requirements/base.txt\n", "requirements/base.txt": "Django>=2.2,<3.0\n"},
        [NO_DJANGO_VERSION, "Settings module: none, as manage.py names shop.production, which could not be located"]),
    # pylint reads the working directory's setup.cfg when it is imported.
    "run from the project root, whose setup.cfg is not UTF-8": Case(
        {"setup.cfg": b"[metadata]\nname = caf\xe9\n"}, [DJANGO_2_2, SETTINGS_FOUND], argument="."),
}


class Shown(NamedTuple):
    """The lines of the findings table whose path starts with one of `paths`."""
    paths: tuple
    lines: list


NULLABLE_MODEL = """\
    from django.db import models


    class Customer(models.Model):
        nickname = models.CharField(max_length=100, null=True)
    """
VENV_PACKAGE = "lib/python3.11/site-packages/pkg/"
# Where a setting missing from a settings module is reported.
SETTINGS_DEV = f"{'shop/settings/dev.py:1:0':40s} "
SETTINGS_BASE = f"{'shop/settings/base.py:1:0':40s} "

# Runs that analyse the project, ending in status 0.
ANALYSED = {
    "a module that does not parse": Case(
        {"catalog/views.py": "def f(:\n"},
        Shown(("catalog/views.py",), [
            "catalog/views.py:1:7                     E0001  syntax-error                   "
            "The module does not parse: it has a syntax error."])),
    "a module that is not UTF-8": Case(
        {"catalog/views.py": NOT_UTF8 + b"x = 1\n"},
        Shown(("catalog/views.py",), [
            "catalog/views.py:1:0                     E0001  syntax-error                   "
            "The module does not parse: it has a syntax error."])),
    "a module that is not UTF-8 past its first two lines": Case(
        {"catalog/views.py": b"x = 1\ny = 2\nz = 'caf\xe9'\n"},
        Shown(("catalog/views.py",), [
            "catalog/views.py:3:0                     E0001  syntax-error                   "
            "The module does not parse: it has a syntax error."])),
    # The settings checks read the module first, through the star import.
    "a module that the settings module imports and that is not UTF-8": Case(
        {"shop/settings.py": (STORE / "shop" / "settings.py").read_text() + "from .common import *\n",
         "shop/common.py": b'DEBUG = False\nX = "\xff"\n'},
        Shown(("shop/common.py",), [
            "shop/common.py:2:0                       E0001  syntax-error                   "
            "The module does not parse: it has a syntax error."])),
    "a template that is not UTF-8 is passed over": Case(
        {"catalog/templates/catalog/home.html": b'<img src="/static/caf\xe9.png">\n'},
        Shown(("catalog/templates/",), [])),
    "a dependency file that does not parse is passed over": Case(
        {"requirements.txt": None, "Pipfile.lock": "{not json\n", "Pipfile": '[packages]\ndjango = ">=2.2,<3.0"\n'},
        Shown(("Pipfile",), [django_line("Pipfile", ">=2.2,<3.0", "2.2")])),
    "undecodable bytes of a dependency file are dropped": Case(
        {"requirements.txt": NOT_UTF8 + b"Django>=2.2,<3.0\n"}, Shown(("requirements.txt",), [DJANGO_2_2])),
    # Each settings module is judged on its own, by the last binding of each
    # setting: a setting reached through a star import, or bound under an if,
    # counts as set whatever its value; a plain assignment is judged.
    "a split settings package": Case(
        {"manage.py": MANAGE.replace("shop.settings", "shop.settings.dev"),
         "shop/settings.py": None,
         "shop/settings/__init__.py": "",
         "shop/settings/base.py": """\
            SECRET_KEY = "not-a-secret"
            ROOT_URLCONF = "shop.urls"
            SECURE_SSL_REDIRECT = True
            SESSION_COOKIE_SECURE = False
            """,
         "shop/settings/dev.py": """\
            import os
            from .base import *

            DEBUG = os.environ.get("DEBUG") == "1"
            if DEBUG:
                CSRF_COOKIE_SECURE = False
            else:
                CSRF_COOKIE_SECURE = True
            if not DEBUG:
                SECURE_HSTS_PRELOAD = False
            SECURE_CONTENT_TYPE_NOSNIFF = True
            SECURE_HSTS_SECONDS = 0
            """},
        Shown(("shop/",), [
            SETTINGS_BASE + "C4010  missing-hsts-seconds           "
            "SECURE_HSTS_SECONDS is not set: browsers are not told to use HTTPS only.",
            SETTINGS_BASE + "C4011  missing-hsts-subdomains        SECURE_HSTS_INCLUDE_SUBDOMAINS is not set to True.",
            SETTINGS_BASE + "C4012  missing-content-type-nosniff   SECURE_CONTENT_TYPE_NOSNIFF is not set to True.",
            SETTINGS_BASE + "C4016  missing-csrf-cookie-secure     "
            "CSRF_COOKIE_SECURE is not set to True: the CSRF cookie travels over plain HTTP.",
            SETTINGS_BASE + "C4017  missing-hsts-preload           SECURE_HSTS_PRELOAD is not set to True.",
            "shop/settings/base.py:4:0                C4014  missing-session-cookie-secure  "
            "SESSION_COOKIE_SECURE is not set to True: the session cookie travels over plain HTTP.",
            SETTINGS_DEV + "C4011  missing-hsts-subdomains        SECURE_HSTS_INCLUDE_SUBDOMAINS is not set to True.",
            "shop/settings/dev.py:12:0                C4010  missing-hsts-seconds           "
            "SECURE_HSTS_SECONDS is not set: browsers are not told to use HTTPS only.",
        ])),
    # The modules of an environment's site-packages are left out; its
    # templates are checked unless the environment is ignored.
    "an environment inside the project": Case(
        {"venv/pyvenv.cfg": "home = /usr/bin\n",
         "venv/" + VENV_PACKAGE + "__init__.py": "",
         "venv/" + VENV_PACKAGE + "models.py": NULLABLE_MODEL,
         "venv/" + VENV_PACKAGE + "templates/pkg/page.html": '<img src="/static/pkg/logo.png">\n'},
        Shown(("venv/",), [
            "venv/" + VENV_PACKAGE + "templates/pkg/page.html:1:0 C7001  hard-coded-static-url          "
            "The hard-coded static path '/static/pkg/logo.png'; use the static template tag."])),
    "an environment inside the project, ignored": Case(
        {".venv/pyvenv.cfg": "home = /usr/bin\n",
         ".venv/" + VENV_PACKAGE + "__init__.py": "",
         ".venv/" + VENV_PACKAGE + "models.py": NULLABLE_MODEL,
         ".venv/" + VENV_PACKAGE + "templates/pkg/page.html": '<img src="/static/pkg/logo.png">\n',
         "pyproject.toml": '[tool.quillon]\nignore = [".venv"]\n'},
        Shown((".venv/",), [])),
}

TABLE = Case({}, None)
RECORDS = Case({}, None, options=("--json",))


def make_store(where, changes):
    """A copy of the store project at `where`/store with `changes` applied."""
    root = where / "store"
    shutil.copytree(STORE, root)
    for name, change in changes.items():
        path = root / name
        if change is None:
            path.unlink()
        elif change is DIRECTORY:
            path.unlink()
            path.mkdir()
        elif change is UNREADABLE:
            path.chmod(0)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(change, bytes):
                path.write_bytes(change)
            else:
                path.write_text(textwrap.dedent(change))
    return root


def readme_examples():
    return re.findall(r"^```python\n(.*?)^```", README.read_text(), re.DOTALL | re.MULTILINE)


# Runs at once: enough to overlap the runs' start-up, few enough for a small
# CI machine.
POOL = min(4, len(os.sched_getaffinity(0)))
RUN_TIMEOUT = 300  # seconds one run may take


def stop(process):
    """Kills a run together with every process it started (its session)."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def run_bounded(commands, pool=POOL, timeout=RUN_TIMEOUT):
    """Runs `commands` ({key: (argv, cwd, env)}), at most `pool` at a time in
    the given order, and answers {key: CompletedProcess} with their texts.
    A run that outlives `timeout` seconds from its own start fails them all:
    it and every run still going are killed with the processes they started,
    the runs still waiting are never started, and TimeoutError is raised."""
    waiting = list(commands.items())
    running, results = {}, {}
    try:
        while waiting or running:
            while waiting and len(running) < pool:
                key, (argv, cwd, env) = waiting.pop(0)
                out, err = tempfile.TemporaryFile("w+"), tempfile.TemporaryFile("w+")
                process = subprocess.Popen(argv, cwd=cwd, env=env, text=True, stdout=out, stderr=err,
                                           start_new_session=True)
                running[key] = process, time.monotonic(), out, err
            for key, (process, started, out, err) in list(running.items()):
                if process.poll() is not None:
                    del running[key]
                    out.seek(0), err.seek(0)
                    results[key] = subprocess.CompletedProcess(process.args, process.returncode, out.read(), err.read())
                    out.close(), err.close()
                elif time.monotonic() - started > timeout:
                    raise TimeoutError(f"run {key} took more than {timeout} s; "
                                       f"{len(running) - 1} other runs were stopped, {len(waiting)} never started")
            time.sleep(0.05)
    finally:
        for process, _, out, err in running.values():
            stop(process)
            out.close(), err.close()
    return results


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """The result of every run of this module, by name: the tool's runs, each
    on a copy of the store project of its own, and the README's Python
    examples, each in a copy of the sample project.  Every run is a process of
    its own; a few run at once, which saves most of their start-up time."""
    cases = {("bad", name): case for name, case in BAD_INPUTS.items() if not (case.unreadable and AS_ROOT)}
    cases.update({("summary", name): case for name, case in SUMMARIES.items()})
    cases.update({("analysed", name): case for name, case in ANALYSED.items()})
    cases.update({"table": TABLE, "records": RECORDS})
    commands, unreadable = {}, []
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for key, case in cases.items():
        root = make_store(tmp_path_factory.mktemp("analyse"), case.changes)
        unreadable += [root / name for name, change in case.changes.items() if change is UNREADABLE]
        cwd = root if case.argument == "." else root.parent
        commands[key] = [sys.executable, "-W", "ignore", str(TOOL), case.argument, *case.options], cwd, env
    for number, example in enumerate(readme_examples()):
        sample = tmp_path_factory.mktemp("readme") / "bookshop"
        shutil.copytree(SAMPLE_PROJECT, sample)
        commands["readme", number] = [sys.executable, "-W", "ignore", "-c", example], sample, env
    try:
        yield run_bounded(commands)
    finally:
        for path in unreadable:  # so that the temporary directories can be removed
            path.chmod(stat.S_IRWXU)


@pytest.mark.parametrize("name", [
    pytest.param(name, marks=pytest.mark.skipif(case.unreadable and AS_ROOT, reason="root reads every file"))
    for name, case in BAD_INPUTS.items()])
def test_bad_input_ends_in_one_line_naming_the_file_or_setting(runs, name):
    result = runs["bad", name]
    assert (result.returncode, result.stdout, result.stderr) == (BAD_INPUT, "", BAD_INPUTS[name].expected + "\n")


@pytest.mark.parametrize("name", SUMMARIES)
def test_the_summary_says_what_was_found_and_what_was_not(runs, name):
    result = runs["summary", name]
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines()[-3:-1] == SUMMARIES[name].expected


@pytest.mark.parametrize("name", ANALYSED)
def test_what_is_analysed_and_what_is_passed_over(runs, name):
    result = runs["analysed", name]
    assert result.returncode == 0, result.stderr[-2000:]
    assert "Fatal message" not in result.stderr
    shown = ANALYSED[name].expected
    assert [line for line in result.stdout.splitlines() if line.startswith(shown.paths)] == shown.lines


def test_the_table_shows_each_findings_text_and_symbol(runs):
    result = runs["table"]
    assert result.returncode == 0, result.stderr[-2000:]
    lines = result.stdout.splitlines()
    assert lines[0] == ("catalog/models.py:5:15                   C2000  nullable-string-field          "
                        "nickname: a nullable string field stores two kinds of empty; "
                        "use blank=True and default=''.")
    # A template finding's record has no symbol: the table looks it up.
    assert lines[1] == ("catalog/templates/catalog/home.html:3:4  C7001  hard-coded-static-url          "
                        "The hard-coded static path '/static/catalog/logo.png'; use the static template tag.")
    assert "{" not in result.stdout  # no argument mapping shows through
    assert lines[-3:] == [DJANGO_2_2, SETTINGS_FOUND, "9 findings in 3 files"]
    assert "Traceback" not in result.stderr


def test_json_keeps_the_records_as_they_are(runs):
    result = runs["records"]
    assert result.returncode == 0, result.stderr[-2000:]
    records = json.loads(result.stdout)
    assert records[0]["message-id"] == "C2000" and records[0]["message"] == {"name": "nickname"}
    template = next(r for r in records if r["message-id"] == "C7001")
    assert template["symbol"] is None and template["message"] == {"path": "/static/catalog/logo.png"}
    assert records[-1] == {"message-id": "C1000", "path": "requirements.txt", "message_type": "meta",
                           "body": {"specs": ">=2.2,<3.0", "minor": "2.2",
                                    "matching_versions": [f"2.2.{patch}" for patch in range(30)]}}


def test_the_readme_examples_run_as_written(runs):
    examples = readme_examples()
    assert len(examples) == 2
    for number, example in enumerate(examples):
        result = runs["readme", number]
        assert result.returncode == 0, (example, result.stderr[-2000:])


# --- the wrapper's environment ------------------------------------------------------------------------

WRAPPER = TOOL.with_name("analyse")


@pytest.mark.parametrize("state, shown", [
    ("without the package", "ModuleNotFoundError: No module named 'quillon'"),
    ("with an interpreter that cannot be run", "bin/python: Permission denied"),
    pytest.param("that cannot be entered", "Permission denied",
                 marks=pytest.mark.skipif(AS_ROOT, reason="root enters every directory")),
])
def test_an_environment_that_exists_is_used_as_it_is(tmp_path, state, shown):
    """Where the engine cannot be imported from an environment that exists,
    the import's error is shown; the environment is not made anew (which, for
    a user who may not write it, hid the error behind one of its own)."""
    venv = tmp_path / "venv"
    if state == "without the package":
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    else:
        (venv / "bin").mkdir(parents=True)
        (venv / "pyvenv.cfg").write_text("home = /usr/bin\n")
        (venv / "bin" / "python").write_text("#!/bin/sh\nexit 0\n")
        (venv / "bin" / "python").chmod(0o755 if state == "that cannot be entered" else 0o644)
    # The interpreter that would make a new environment.
    maker = tmp_path / "python3.11"
    maker.write_text('#!/bin/sh\ntouch "$0.used"\nexit 9\n')
    maker.chmod(0o755)
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    env.update(QUILLON_VENV=str(venv), PYTHON=str(maker))
    if state == "that cannot be entered":
        venv.chmod(0)
    try:
        result = subprocess.run([str(WRAPPER), str(SAMPLE_PROJECT)], env=env, capture_output=True, text=True,
                                timeout=120)
    finally:
        venv.chmod(stat.S_IRWXU)
    assert result.returncode != 0 and result.stdout == ""
    assert result.stderr.startswith(f"The engine cannot be imported from the environment {venv} "), result.stderr
    assert shown in result.stderr
    assert "Installing" not in result.stderr and not maker.with_name("python3.11.used").exists()


# --- the runs themselves ------------------------------------------------------------------------------


def alive(pid):
    """Whether process `pid` runs (a zombie awaiting its parent does not)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state != "Z"


def test_runs_are_bounded_to_the_pool(tmp_path):
    # Each run counts the runs going on while it sleeps.
    count = 'touch "$0/$$"; sleep 0.3; ls "$0" | wc -l; rm "$0/$$"'
    commands = {n: (["sh", "-c", count, str(tmp_path)], tmp_path, None) for n in range(6)}
    results = run_bounded(commands, pool=2)
    assert sorted(results) == list(range(6))
    assert all(r.returncode == 0 and 1 <= int(r.stdout) <= 2 for r in results.values()), results


def test_a_run_out_of_time_stops_every_run_and_what_they_started(tmp_path):
    # Two runs that leave a process of their own behind them, and two waiting.
    lingers = 'echo $$ > "$0/$1"; sleep 60 & echo $! > "$0/$1-child"; wait'
    commands = {name: (["sh", "-c", lingers, str(tmp_path), name], tmp_path, None) for name in ("a", "b")}
    commands.update({name: (["touch", str(tmp_path / name)], tmp_path, None) for name in ("c", "d")})
    started = time.monotonic()
    with pytest.raises(TimeoutError, match=r"run a took more than 1 s; 1 other runs were stopped, 2 never started"):
        run_bounded(commands, pool=2, timeout=1)
    assert time.monotonic() - started < 30
    pids = [int((tmp_path / name).read_text()) for name in ("a", "a-child", "b", "b-child")]
    # A killed process that its run did not wait for dies as the kernel gets to
    # it, which on a busy machine is not at once.
    deadline = time.monotonic() + 10
    while [pid for pid in pids if alive(pid)] and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not [pid for pid in pids if alive(pid)]
    assert not (tmp_path / "c").exists() and not (tmp_path / "d").exists()
