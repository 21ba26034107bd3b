"""tools/analyse as a user meets it: the table of findings with their texts,
the summary of what the analysis found out about the project (or why it found
nothing), the JSON records, and bad input ending in one line on standard error
with exit status 3; and the README's Python examples, run as written."""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import textwrap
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
    expected: object       # the line on standard error, or the summary lines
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
    "a settings module that cannot be read": Case(
        {"shop/settings.py": UNREADABLE}, "store/shop/settings.py: Permission denied"),
    "a dependency file that cannot be read": Case(
        {"requirements.txt": UNREADABLE}, "store/requirements.txt: Permission denied"),
    "the project directory cannot be entered": Case({".": UNREADABLE}, "store: Permission denied"),
}

NO_DJANGO_VERSION = (
    "Django version: none, as no requirement on a known release (1.11 to 3.2) was found in requirements.txt, "
    "conda.yml, setup.cfg, Pipfile.lock, Pipfile or setup.py of the project directory; the checks assume Django 3.2")
DJANGO_2_2 = ("requirements.txt                         C1000  Django >=2.2,<3.0: "
              "lowest release line 2.2, 30 matching releases")
SETTINGS_FOUND = "Settings module: shop.settings, named by manage.py; the settings checks read shop.settings"

SUMMARIES = {
    "both found": Case({}, [DJANGO_2_2, SETTINGS_FOUND]),
    "no manage.py, a Django release the resolution does not know": Case(
        {"manage.py": None, "requirements.txt": "Django>=4.2\n"},
        [NO_DJANGO_VERSION, "Settings module: none, as the project has no manage.py"]),
    "the variable set at the top of manage.py, dependencies only in pyproject.toml": Case(
        {"manage.py": 'import os\n\nos.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")\n',
         "requirements.txt": None,
         "pyproject.toml": '[project]\nname = "store"\ndependencies = ["Django>=2.2,<3.0"]\n'},
        [NO_DJANGO_VERSION,
         'Settings module: none, as manage.py has no os.environ.setdefault("DJANGO_SETTINGS_MODULE", ...) '
         "directly in a top-level if block or function"]),
    "a settings module that is not there, a nested requirement file": Case(
        {"manage.py": MANAGE.replace("shop.settings", "shop.production"),
         "requirements.txt": "-r requirements/base.txt\n", "requirements/base.txt": "Django>=2.2,<3.0\n"},
        [NO_DJANGO_VERSION, "Settings module: none, as manage.py names shop.production, which could not be located"]),
    # pylint reads the working directory's setup.cfg when it is imported.
    "run from the project root, whose setup.cfg is not UTF-8": Case(
        {"setup.cfg": b"[metadata]\nname = caf\xe9\n"}, [DJANGO_2_2, SETTINGS_FOUND], argument="."),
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


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """The result of every run of this module, by name: the tool's runs, each
    on a copy of the store project of its own, and the README's Python
    examples, each in a copy of the sample project.  Every run is a process of
    its own; they are started together and then awaited, which saves most of
    their start-up time."""
    cases = {("bad", name): case for name, case in BAD_INPUTS.items() if not (case.unreadable and AS_ROOT)}
    cases.update({("summary", name): case for name, case in SUMMARIES.items()})
    cases.update({"table": TABLE, "records": RECORDS})
    commands, unreadable = {}, []
    for key, case in cases.items():
        root = make_store(tmp_path_factory.mktemp("analyse"), case.changes)
        unreadable += [root / name for name, change in case.changes.items() if change is UNREADABLE]
        cwd = root if case.argument == "." else root.parent
        commands[key] = [str(TOOL), case.argument, *case.options], cwd
    for number, example in enumerate(readme_examples()):
        sample = tmp_path_factory.mktemp("readme") / "bookshop"
        shutil.copytree(SAMPLE_PROJECT, sample)
        commands["readme", number] = ["-c", example], sample
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    started = {key: subprocess.Popen([sys.executable, "-W", "ignore", *command], cwd=cwd, env=env, text=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
               for key, (command, cwd) in commands.items()}
    results = {}
    for key, process in started.items():
        stdout, stderr = process.communicate(timeout=600)
        results[key] = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)
    yield results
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
