"""The lint engine: registry, linter, reporter, the project and template
analyses, the meta message and in-memory linting."""
import json
import logging
import os
import pickle
import shutil
import subprocess
import sys
import textwrap
import threading
import tokenize
import types
from pathlib import Path

import pytest
from support import forget_project, write_files

from quillon.staticanalysis import checker

LOGGER = "quillon.staticanalysis.checker"


@pytest.fixture
def in_dir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.syspath_prepend(str(tmp_path))
    yield tmp_path
    forget_project(tmp_path)


def codes(messages):
    return [m["message-id"] for m in messages]


# --- registry and linter ---------------------------------------------------------------------------


def test_registry():
    assert [cls.__module__.rsplit(".", 1)[1] for cls in checker.python_checker_classes] == [
        "admin", "settings", "larkspur", "bellwort", "migrations", "sorrel", "urls",
    ]
    assert checker.html_checker_classes == [checker.templates.Checker]
    store = checker.message_id_symbol_store
    assert list(store)[:2] == ["C5000", "C4007"] and list(store)[-2:] == ["C7000", "C7001"]
    assert store["C7001"] == "hard-coded-static-url" and store["C2000"] == "nullable-string-field"
    assert "E0001" not in store and "C1000" not in store
    # Every code a checker declares can be reported.
    assert set(store) <= set(checker.get_all_message_codes())


@pytest.mark.parametrize("name", ["admin", "larkspur", "bellwort", "migrations", "sorrel", "urls", "templates"])
def test_checker_modules_have_their_logger(name):
    module = getattr(checker, name)
    assert module.logger is logging.getLogger(module.__name__)


FAKE_RICH_PROGRESS = "import sys, types\nsys.modules['rich.progress'] = fake = types.ModuleType('rich.progress')\n"


@pytest.mark.parametrize(
    "setup, expected",
    [
        ("import sys; sys.modules['rich'] = None\n", "MagicMock"),
        # a rich whose progress module has no Progress counts as missing
        (FAKE_RICH_PROGRESS, "MagicMock"),
        # any other failure fails the load, reaching the importer as ImportError
        (FAKE_RICH_PROGRESS + "def boom(name): raise RuntimeError('broken display')\nfake.__getattr__ = boom\n",
         "ImportError RuntimeError('broken display')"),
    ],
    ids=["no-rich", "no-progress-class", "other-error"],
)
def test_progress_falls_back_without_rich(setup, expected):
    script = setup + textwrap.dedent(
        """
        try:
            from quillon.staticanalysis import checker
        except ImportError as error:
            print("ImportError", repr(error.__cause__))
        else:
            print(checker.Progress.__name__ if checker.Progress.__module__ == "unittest.mock" else checker.Progress)
        """
    )
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", script], capture_output=True, text=True,
                            timeout=300)
    assert result.stdout.strip() == expected, result.stderr


def test_create_linter_makes_everything_afresh():
    first, second = checker.create_linter(checker.Linter), checker.create_linter(linter_class=checker.Linter)
    assert first.config.settings_files == [] and first.config.root_urlconf == ""
    assert first.config.django_version == "3.3"
    assert first.config.settings_files is not second.config.settings_files
    assert first.reporter is not second.reporter and isinstance(first.reporter, checker.Reporter)
    assert first.msgs_store._msgs_by_category["R"] == [] and first.msgs_store._msgs_by_category["W"] == []
    # registered in the registry's order, after the linter itself
    assert list(first._checkers)[1:] == ["admin", "settings", "larkspur", "models", "migrations", "sorrel", "urls"]
    assert not {id(c) for c in first.get_checkers()} & {id(c) for c in second.get_checkers()}


@pytest.mark.parametrize("jobs, expected", [(0, 1), (0.0, 1), (False, 1), (None, 1), (4, 4)])
def test_jobs(jobs, expected):
    # pylint ends the process when "jobs" is set to None: no value leaves its default.
    assert checker.create_linter(checker.Linter, jobs=jobs).config.jobs == expected


def test_message_templates():
    syntax = checker.Linter.msgs["E0001"]
    template = syntax[0]
    assert isinstance(template, checker.ignore_old_style_string_formatting)
    for operand in [(1, 2), {"a": 1}, "text", None]:
        assert template % operand is template
    assert str(template) == "Syntax Error" and syntax[1] == "syntax-error"
    assert len(syntax) == 4  # pylint's scope entry stays
    assert checker.lint.PyLinter.msgs["E0001"][0] == "%s"
    assert set(checker.lint.PyLinter.msgs) <= set(checker.Linter.msgs)


# --- the run: progress, pragmas ----------------------------------------------------------------------


def test_check_shows_one_task_and_logs_each_module_once(in_dir, caplog):
    write_files(in_dir, {"a.py": "x = 1\n", "b.py": "y = 2\n", "c.py": "z = 3\n"})
    linter = checker.create_linter(checker.Linter)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        linter.check(["a.py", "b.py", "c.py"])
    task = linter.progress.tasks[0]
    assert task.description == "[blue]Analyzing 3 files... " and task.total == 3
    assert task.completed == 3
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        "Analyzing a.py", "Analyzing b.py", "Analyzing c.py",
    ]
    linter.check([])
    assert linter.progress.tasks[0].description == "[blue]Analyzing 0 files... "


def test_the_pickled_state_leaves_the_display_on_the_linter():
    """pylint's parallel run pickles the linter while its display runs, then
    advances the display as the workers answer."""
    linter = checker.create_linter(checker.Linter)
    linter.progress, linter.progress_task, linter._quillon_started_modules = "display", 7, {("a", "a.py")}
    state = linter.__getstate__()
    assert not {"progress", "progress_task", "_quillon_started_modules"} & set(state) and "reporter" in state
    assert (linter.progress, linter.progress_task, linter._quillon_started_modules) == ("display", 7, {("a", "a.py")})


class RecordingProgress:
    """A display that records how its context is entered and left."""

    def __init__(self):
        self.events = []
        RecordingProgress.last = self

    def __enter__(self):
        self.events.append("enter")
        return self

    def __exit__(self, kind, value, trace):
        self.events.append(("exit", kind))

    def add_task(self, description, total):
        return 0

    def update(self, task, advance):
        pass


def failing_check(self, *args, **kwargs):
    raise ValueError("pylint failed")


@pytest.mark.parametrize(
    "files, base, error, text",
    [
        (None, None, TypeError, "files_or_modules: object of type 'NoneType' has no len()"),
        (iter(["a.py"]), None, TypeError, "files_or_modules: object of type 'list_iterator' has no len()"),
        (["a.py"], failing_check, ValueError, "pylint failed"),
    ],
    ids=["none", "no-length", "base-fails"],
)
@pytest.mark.parametrize("display", ["recording", "rich"])
def test_check_closes_the_display_whatever_fails(files, base, error, text, display, monkeypatch):
    if base:
        monkeypatch.setattr(checker.lint.PyLinter, "check", base)
    if display == "recording":
        monkeypatch.setattr(checker, "Progress", RecordingProgress)
    linter = checker.create_linter(checker.Linter)
    with pytest.raises(error) as caught:
        linter.check(files)
    assert str(caught.value) == text
    if display == "recording":
        assert RecordingProgress.last.events == ["enter", ("exit", error)]
        return
    assert not linter.progress.live.is_started
    # rich's refresh thread was told to end (it is not joined)
    refresh = [t for t in threading.enumerate() if getattr(t, "live", None) is linter.progress.live]
    for thread in refresh:
        thread.join(timeout=5)
    assert not [thread for thread in refresh if thread.is_alive()]


COMMENT_CASES = [
    ("x = 1  # quillon: disable=C2000\n", "# pylint: disable=C2000", "x = 1  # pylint: disable=C2000\n"),
    ("x = 1  # quillon: a quillon: b\n", "# pylint: a pylint: b", "x = 1  # pylint: a pylint: b\n"),
    ("x = 1  # quillon without colon\n", "# quillon without colon", None),
    ("x = 1  # QUILLON: disable=C2000\n", "# QUILLON: disable=C2000", None),
    ("s = 'quillon:'  # quillon: x\n", "# pylint: x", "s = 'pylint:'  # pylint: x\n"),
]


@pytest.mark.parametrize("source, comment, line", COMMENT_CASES)
def test_pragma_prefix_is_rewritten(source, comment, line, monkeypatch):
    handed = []
    monkeypatch.setattr(checker.lint.PyLinter, "process_tokens", lambda self, tokens: handed.append(tokens))
    tokens = list(tokenize.generate_tokens(iter([source]).__next__))
    checker.create_linter(checker.Linter).process_tokens(tokens)
    assert handed == [tokens]  # the same list, rewritten in place
    found = [t for t in tokens if t.type == tokenize.COMMENT][0]
    assert found.string == comment
    assert found.line == (line or source)
    strings = [t for t in tokens if t.type == tokenize.STRING]
    assert all(t.string == "'quillon:'" for t in strings)


# --- reporter -------------------------------------------------------------------------------------------


class Finding:
    category, module, obj, line, column = "convention", "app.models", "Book", 3, 4
    path, symbol, msg, msg_id = "app/models.py", "nullable-string-field", {"name": "x"}, "C2000"


def test_record_of_a_finding():
    record = checker.Reporter.build_backwards_compatibile_pylint_message(Finding())
    assert list(record) == ["type", "module", "obj", "line", "column", "path", "symbol", "message", "message-id"]
    assert record["message"] is Finding.msg and record["message-id"] == "C2000"


def test_records_of_mappings_are_copies():
    class Record(dict):
        pass

    given = Record(b=1, a=2, extra=3)
    reporter = checker.Reporter()
    reporter.handle_message(given)
    copied = reporter.messages[0]
    assert type(copied) is dict and list(copied.items()) == [("b", 1), ("a", 2), ("extra", 3)]
    copied["b"] = 5
    assert given["b"] == 1


def test_a_finding_without_attributes_is_not_recorded():
    reporter = checker.Reporter()
    with pytest.raises(AttributeError):
        reporter.handle_message(object())
    assert reporter.messages == []


# --- the project analysis -----------------------------------------------------------------------------


SAMPLE_CODES = {
    "C1000", "C2000", "C2001", "C2002", "C2003", "C2004", "C2005", "C2006", "C2008", "C2011",
    "C3000", "C3002", "C3003", "C4007", "C4008", "C4009", "C4010", "C4011", "C4012", "C4013", "C4014",
    "C4015", "C4016", "C4017", "C5000", "C6001", "C6002", "C7000", "C7001", "C8000", "C8001",
    "C9000", "C9001", "C9002", "C9003",
}


def project_files(root):
    from quillon.staticanalysis import meta

    files = meta.get_files_to_check_in_project(["."], project_root=root)
    files["META"] = None
    return files


def test_sample_project_shows_every_finding(sample_project, caplog):
    with caplog.at_level(logging.DEBUG):
        messages = checker.get_messages(str(sample_project), project_files(sample_project))
    # The checker modules have a logger and never write to it.
    assert not [r.name for r in caplog.records if r.name.startswith("quillon.staticanalysis.checkers.")]
    assert set(codes(messages)) == SAMPLE_CODES
    # Python records, then template records, then the meta message.
    kinds = ["meta" if "message_type" in m else "html" if m["type"] is None else "py" for m in messages]
    assert kinds == sorted(kinds, key=["py", "html", "meta"].index)
    meta_message = messages[-1]
    assert meta_message == {
        "message-id": "C1000", "path": "requirements.txt", "message_type": "meta",
        "body": {"specs": ">=2.2,<3.0", "minor": "2.2",
                 "matching_versions": [f"2.2.{patch}" for patch in range(30)]},
    }
    python = [m for m in messages if "type" in m and m["type"]]
    assert all(not Path(m["path"]).is_absolute() for m in python)


def test_the_analyse_tool_prints_every_finding(sample_project):
    tool = Path(__file__).parent.parent / "tools" / "analyse.py"
    run = lambda *args: subprocess.run(  # noqa: E731
        [sys.executable, "-W", "ignore", str(tool), str(sample_project), *args],
        capture_output=True, text=True, timeout=600, cwd=sample_project.parent,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    table = run()
    assert table.returncode == 0, table.stderr[-2000:]
    assert "C2000  nullable-string-field" in table.stdout and "C1000  Django >=2.2,<3.0" in table.stdout
    as_json = run("--json")
    import json

    assert {m["message-id"] for m in json.loads(as_json.stdout)} == SAMPLE_CODES


def test_the_three_ways_of_silencing(sample_project):
    files = {"catalog/models.py": None, "catalog/views.py": None, "catalog/templates/catalog/book_list.html": None}
    models = sample_project / "catalog" / "models.py"
    models.write_text(models.read_text().replace(
        "nickname = models.CharField(max_length=100, null=True)",
        "nickname = models.CharField(max_length=100, null=True)  # quillon: disable=C2000"))
    (sample_project / "pyproject.toml").write_text('[tool.quillon]\ndisable = ["C9000", "C7000"]\n')
    found = codes(checker.get_messages(str(sample_project), files))
    assert "C2000" not in found and "C9000" not in found and "C7000" not in found
    assert "C2006" in found and "C9003" in found and "C7001" in found
    # A line filter keeps only the findings of the requested lines.
    files["catalog/models.py"] = {8, 9}
    found = [(m["path"], m["line"]) for m in checker.get_messages(str(sample_project), files) if m["path"].endswith(".py")
             and m["path"].startswith("catalog/models")]
    assert found == [("catalog/models.py", 8), ("catalog/models.py", 9)]


@pytest.mark.parametrize("lines, expected", [(None, [6, 7]), (set(), []), ({7}, [7])])
def test_python_line_filter(in_dir, lines, expected):
    write_files(in_dir, {"models.py": """
        from django.db import models

        class M(models.Model):
            a = models.IntegerField()
            b = models.CharField(max_length=5, null=True)
            c = models.NullBooleanField()
        """})
    found = checker.get_python_messages(str(in_dir), {"models.py": lines, "page.HTML": None}, "3.2")
    assert [m["line"] for m in found] == expected


def test_python_records_of_unrequested_or_odd_paths(in_dir, caplog):
    """pylint may report a path in another form ("./models.py") or a file that
    was not asked for: both sides are normalised, and records of files not
    requested are skipped instead of failing the request."""
    write_files(in_dir, {"models.py": """
        from django.db import models

        class M(models.Model):
            b = models.CharField(max_length=5, null=True)
        """})
    found = checker.get_python_messages(str(in_dir), {"./models.py": None}, "3.2")
    assert [(m["path"], m["message-id"]) for m in found] == [("models.py", "C2000")]
    outside = in_dir.parent / f"{in_dir.name}-outside"
    write_files(outside, {"models.py": (in_dir / "models.py").read_text()})
    assert checker.get_python_messages(str(in_dir), {str(outside / "models.py"): None}, "3.2") == []


def test_python_configuration(in_dir, monkeypatch):
    write_files(in_dir, {"models.py": """
        from django.db import models

        class M(models.Model):
            b = models.CharField(max_length=5, null=True)
            c = models.NullBooleanField()
        """})
    seen = []
    original = checker.Linter.set_option

    def spy(self, name, value, *args, **kwargs):
        seen.append((name, value))
        return original(self, name, value, *args, **kwargs)

    monkeypatch.setattr(checker.Linter, "set_option", spy)
    config = {"disable": ["C2008"], "directories": ["x"], "django-version": "1.0"}
    found = checker.get_python_messages(str(in_dir), {"models.py": None}, "3.2", config=config)
    assert codes(found) == ["C2000"]
    names = [name for name, _ in seen]
    assert "directories" not in names
    assert ("django-version", "3.2") in seen and ("root-urlconf", "") in seen
    assert names.index("disable") < names.index("django-version")


def test_fatal_records_are_logged(in_dir, caplog, monkeypatch):
    write_files(in_dir, {"a.py": "x = 1\n"})

    def broken(self, filepath, modname, data=None):
        raise checker.astroid.AstroidBuildingError("no tree")

    monkeypatch.setattr(checker.Linter, "get_ast", broken)
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        assert checker.get_python_messages(str(in_dir), {"a.py": None}, "3.2") == []
    assert any(r.getMessage().startswith("Fatal message: {'type': 'fatal'") for r in caplog.records)


def test_a_module_that_does_not_parse_is_reported_and_the_others_analysed(in_dir):
    write_files(in_dir, {"broken.py": "def f(:\n", "models.py": """
        from django.db import models

        class M(models.Model):
            b = models.CharField(max_length=5, null=True)
        """})
    found = checker.get_python_messages(str(in_dir), {"broken.py": None, "models.py": None}, "3.2")
    assert [(m["path"], m["message-id"], m["message"]) for m in found] == [
        ("broken.py", "E0001", "Syntax Error"), ("models.py", "C2000", {"name": "b"}),
    ]


def test_parallel_jobs_find_what_one_job_finds(sample_project):
    # Run apart: pylint pickles the linter for its workers, and pytest's
    # captured output stream (the reporter's) cannot be pickled.
    script = textwrap.dedent(
        """
        import sys
        from quillon.staticanalysis import checker, meta
        files = {k: v for k, v in meta.get_files_to_check_in_project(["."], project_root=".").items()
                 if k.endswith(".py")}
        key = lambda m: (m["path"], m["line"], m["column"], m["message-id"])
        one = sorted(map(key, checker.get_python_messages(".", files, "2.2", jobs=1)))
        two = sorted(map(key, checker.get_python_messages(".", files, "2.2", jobs=2)))
        assert one == two and len(one) > 30, (one, two)
        print("ok")
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(sample_project)] + sys.path))
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", script], capture_output=True, text=True,
                            timeout=600, cwd=sample_project, env=env)
    assert result.stdout.strip().endswith("ok"), result.stderr[-3000:]


PYTHON_RECORDS = textwrap.dedent(
    """
    import contextlib, json, sys
    from quillon.staticanalysis import checker, meta
    files = {k: v for k, v in meta.get_files_to_check_in_project(["."], project_root=".").items()
             if k.endswith(".py")}
    with contextlib.redirect_stdout(sys.stderr):
        records = checker.get_python_messages(".", files, "3.2", jobs=int(sys.argv[1]))
    print(json.dumps(records))
    """
)


def python_records(root, jobs):
    """The Python records of the project at `root` at `jobs`, in a process of
    their own (as a runner makes them: the root the working directory and on
    the import path), sorted; and the process's standard error."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(root)] + sys.path))
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", PYTHON_RECORDS, str(jobs)], capture_output=True,
                            text=True, timeout=600, cwd=root, env=env)
    assert result.returncode == 0, result.stderr[-3000:]
    records = json.loads(result.stdout)
    return sorted(records, key=lambda m: (m["path"], m["line"], m["column"], m["message-id"])), result.stderr


# manage.py, its settings package and an application.
STARTPROJECT = Path(__file__).parent / "fixtures" / "startproject"
# A test package below a tests/ directory without __init__.py.
TEST_PACKAGE = {
    "tests/admin_views/__init__.py": "",
    "tests/admin_views/tests.py": """\
        from django.contrib import admin

        from shop.models import Thing


        class ThingAdmin(admin.ModelAdmin):
            list_display = ["name"]
        """,
}


@pytest.mark.parametrize(
    "layout, prefix, tests",
    [
        # the project kept one directory down in a repository: its package
        # is named like the directory that holds it (repo/mysite/mysite/)
        ("repo/mysite", "mysite/", False),
        ("repo", "", False),  # manage.py at the analysed root
        ("repo/mysite", "mysite/", True),
        ("repo", "", True),
    ],
    ids=["nested", "plain", "nested-with-tests", "plain-with-tests"],
)
def test_modules_are_named_alike_at_any_jobs(tmp_path, layout, prefix, tests):
    shutil.copytree(STARTPROJECT, tmp_path / layout)
    if tests:
        write_files(tmp_path / layout, TEST_PACKAGE)
    root = tmp_path / "repo"
    (one, _), (four, _) = python_records(root, 1), python_records(root, 4)
    assert one == four
    # The relative import of shop/views.py resolves: "things" is a query
    # set.  The test module is named from tests/, as when it is linted alone.
    expected = [("shop.views", prefix + "shop/views.py", 6, "C9003")]
    if tests:
        expected.append(("admin_views.tests", prefix + "tests/admin_views/tests.py", 6, "C5000"))
    assert [(m["module"], m["path"], m["line"], m["message-id"]) for m in one
            if m["path"].startswith((prefix + "shop/", prefix + "tests/"))] == expected


MODULE_NAMES = textwrap.dedent(
    """
    import contextlib, json, sys
    from quillon.staticanalysis import checker, meta
    files = sorted(k for k in meta.get_files_to_check_in_project(["."], project_root=".") if k.endswith(".py"))
    with contextlib.redirect_stdout(sys.stderr):
        linter = checker.create_linter(checker.Linter)
        names = {item.filepath: item.name for item in linter._iterate_file_descrs(files)}
    print(json.dumps(names))
    """
)


def test_module_names_do_not_depend_on_the_process(tmp_path):
    """Each module is named from its own package directory.  pylint put the
    files' package directories ahead on the import path in the order of a set
    of texts, which changes with each process's hash seed: one process named
    tests/admin_views/tests.py `admin_views.tests`, the next
    `tests.admin_views.tests`."""
    root = tmp_path / "repo"
    shutil.copytree(STARTPROJECT, root / "mysite")
    write_files(root / "mysite", TEST_PACKAGE)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(root)] + sys.path))
    runs = [subprocess.Popen([sys.executable, "-W", "ignore", "-c", MODULE_NAMES], cwd=root, text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(env, PYTHONHASHSEED=str(seed)))
            for seed in range(6)]
    names = []
    for run in runs:
        out, err = run.communicate(timeout=300)
        assert run.returncode == 0, err[-2000:]
        names.append(json.loads(out))
    assert names == [names[0]] * len(runs)
    assert {path: names[0][path] for path in ["mysite/mysite/settings.py", "mysite/shop/views.py",
                                             "mysite/tests/admin_views/tests.py"]} == {
        "mysite/mysite/settings.py": "mysite.settings", "mysite/shop/views.py": "shop.views",
        "mysite/tests/admin_views/tests.py": "admin_views.tests"}


MANAGE = 'import os\nos.environ.setdefault("DJANGO_SETTINGS_MODULE", "{}")\n'
INSECURE_SETTINGS = 'DEBUG = False\nMIDDLEWARE = []\nSECRET_KEY = "x"\n'
# What the settings checks find there: seven settings missing, three
# middlewares missing from the list.
SETTINGS_FINDINGS = [(1, f"C40{n}") for n in (10, 11, 12, 13, 14, 16, 17)] + [(2, f"C400{n}") for n in (7, 8, 9)]
BLOG = {
    "blog/__init__.py": "",
    "blog/models.py": """\
        from django.db import models


        class Post(models.Model):
            title = models.CharField(max_length=5, null=True)
        """,
}


@pytest.mark.parametrize(
    "layout, settings_files, names",
    [
        # conf/ has no __init__.py, and Django imports conf.settings all the
        # same; the linter names the module from conf/: `settings`
        ({"manage.py": MANAGE.format("conf.settings"), "conf/settings.py": INSECURE_SETTINGS},
         ["conf/settings.py"], {"conf/settings.py": "settings"}),
        # a root that holds an __init__.py: names start at the root, not at
        # the directory the project was checked out into
        ({"__init__.py": "", "manage.py": MANAGE.format("settings"), "settings.py": INSECURE_SETTINGS,
          "tests/__init__.py": "", "tests/settings.py": INSECURE_SETTINGS},
         ["settings.py", "tests/settings.py"], {"settings.py": "settings", "tests/settings.py": "tests.settings"}),
    ],
    ids=["namespace-package", "root-package"],
)
@pytest.mark.parametrize("jobs", [1, 4])
def test_the_settings_checks_find_the_settings_module_by_its_file(tmp_path, layout, settings_files, names, jobs):
    root = write_files(tmp_path / "checkout", {**layout, **BLOG})
    records, _ = python_records(root, jobs)
    assert sorted((m["path"], m["line"], m["message-id"]) for m in records if m["message-id"].startswith("C40")) == sorted(
        (path, line, code) for path in settings_files for line, code in SETTINGS_FINDINGS)
    assert {m["path"]: m["module"] for m in records} == {**names, "blog/models.py": "blog.models"}


def test_a_module_that_cannot_be_built_is_reported_alone_at_any_jobs(tmp_path, monkeypatch):
    """Valid Python on which astroid's rebuilder exceeds the recursion limit:
    at every jobs its module gets pylint's fatal record, and the others their
    findings.  pylint's parallel worker caught nothing, and the building
    error ended the run."""
    monkeypatch.setenv("PYLINTHOME", str(tmp_path / "pylint-home"))  # pylint writes its crash reports there
    root = write_files(tmp_path / "project", {"app/chain.py": "TOTAL = " + " + ".join(["1"] * 1000) + "\n", **BLOG})
    for jobs in (1, 4):
        records, errors = python_records(root, jobs)
        assert [(m["path"], m["line"], m["message-id"]) for m in records] == [("blog/models.py", 5, "C2000")]
        fatal = [line for line in errors.splitlines() if line.startswith("Fatal message")]
        assert len(fatal) == 1 and "'path': 'app/chain.py'" in fatal[0] and "'message-id': 'F0002'" in fatal[0]


@pytest.mark.parametrize(
    "settings, common, line, jobs",
    [
        # read by the settings checks first, through the star import
        ("from .common import *\n", b'ROOT_URLCONF = "site1.urls"\nX = "\xff"\n', 2, 1),
        ("from .common import *\n", b'ROOT_URLCONF = "site1.urls"\nX = "\xff"\n', 2, 2),
        ('SECRET_KEY = "x"\n', b'ROOT_URLCONF = "site1.urls"\nX = "\xff"\n', 2, 1),
        # far past the part of the file that is decoded at once
        ("from .common import *\n", b"X = 1\n" * 3000 + b'Y = "\xff"\n', 3001, 1),
        # a wrong encoding declaration, and a syntax error
        ("from .common import *\n", b"# caf\xe9\nX = 1\n", 1, 1),
        ("from .common import *\n", b"X = (\n", 1, 1),
    ],
    ids=["read-by-settings", "read-by-settings-jobs-2", "not-read-by-settings", "late-byte", "declaration",
         "syntax"],
)
def test_a_module_that_does_not_decode_is_a_syntax_error(tmp_path, settings, common, line, jobs):
    write_files(tmp_path, {
        "manage.py": 'import os\nos.environ.setdefault("DJANGO_SETTINGS_MODULE", "site1.settings")\n',
        "site1/__init__.py": "", "site1/settings.py": settings, "site1/common.py": common,
        "site1/urls.py": "urlpatterns = []\n"})
    records, errors = python_records(tmp_path, jobs)
    assert [(m["message-id"], m["line"], m["message"]) for m in records if m["path"] == "site1/common.py"] == [
        ("E0001", line, "Syntax Error")]
    assert "Fatal message" not in errors


def test_all_message_codes():
    names = checker.get_all_message_codes()
    assert "C2000" in names and "E0001" in names
    assert not [name for name in names if name.startswith("__")]
    assert names == sorted(names)


# --- templates ----------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "lines, config, expected",
    [
        (None, {}, [("C7000", 2), ("C7001", 3)]),
        (set(), {}, []),
        ({3}, {}, [("C7001", 3)]),
        (None, {"disable": ["C7000"]}, [("C7001", 3)]),
        (None, {"disable": "C7001, C7000"}, []),
        # a code list as text is split, not searched: C70001 disables nothing
        (None, {"disable": "C70001"}, [("C7000", 2), ("C7001", 3)]),
    ],
)
def test_template_analysis(in_dir, lines, config, expected):
    write_files(in_dir, {"page.html": '<p>\n<a href="/about/">x</a>\n<img src="/static/a.png">\n'})
    files = {"page.html": lines, "page.HTML": None, "page.htm": None, "page.html.py": None}
    found = checker.get_html_messages(files, config=config)
    assert [(m["message-id"], m["line"]) for m in found] == expected


# --- the meta message --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "requirement, minor, versions",
    [
        ("Django>=2.2,<3.0", "2.2", [f"2.2.{p}" for p in range(30)]),
        ("Django>=1.11,<2.0", "1.11", []),
        ("Django", "1.11", None),
    ],
)
def test_meta_message(tmp_path, requirement, minor, versions):
    (tmp_path / "requirements.txt").write_text(requirement + "\n")
    (message,) = checker.get_meta_messages(str(tmp_path))
    assert message["body"]["minor"] == minor
    matching = message["body"]["matching_versions"]
    if versions is None:
        assert len(matching) == 180 and matching[0] == "2.0.0" and matching[-1] == "3.2.29"
    else:
        assert matching == versions


@pytest.mark.parametrize("config", [[("disable", ["C7000"])], None, "C7000"])
def test_configuration_must_be_a_mapping(tmp_path, config):
    with pytest.raises(TypeError, match="object is not a mapping"):
        checker.get_messages(str(tmp_path), {}, config=config)


def test_any_mapping_configures(tmp_path):
    (tmp_path / "page.html").write_text('<a href="/about/">x</a>\n')
    files = {str(tmp_path / "page.html"): None}
    assert codes(checker.get_messages(str(tmp_path), files)) == ["C7000"]
    assert checker.get_messages(str(tmp_path), files, config=types.MappingProxyType({"disable": ["C7000"]})) == []


def test_no_requirement_no_meta_message(tmp_path):
    assert checker.get_meta_messages(str(tmp_path)) == []
    assert checker.get_messages(str(tmp_path), {"META": None}) == []


# --- in-memory linting -----------------------------------------------------------------------------------------


MODELS = textwrap.dedent("""
    from django.db import models

    class M(models.Model):
        b = models.CharField(max_length=5, null=True)
""")


def test_check_code_reads_no_file(monkeypatch):
    received = {}

    def render(**kwargs):
        received.update(kwargs)
        return "advice"

    monkeypatch.setattr(checker.render, "render_message_centric_advice", render)
    linters = []
    create_linter = checker.create_linter

    def keep_linter(**kwargs):
        linters.append(create_linter(**kwargs))
        return linters[-1]

    monkeypatch.setattr(checker, "create_linter", keep_linter)
    assert checker.check_code(MODELS, "nowhere/models.py", None) == "advice"
    # pylint keeps an option's text: the None settings module is stored as "None"
    assert linters[0].config.settings_files == ["None"]
    assert list(received) == ["messages", "settings", "settings_modpath", "code_style", "code_reader"]
    assert [(m["message-id"], m["module"], m["path"]) for m in received["messages"]] == [
        ("C2000", "nowhere.models", "nowhere/models.py")
    ]
    assert received["settings_modpath"] is None
    reader = received["code_reader"]
    assert reader("anything") == MODELS
    with pytest.raises(TypeError):
        reader()


def test_check_code_renders_plain_advice(monkeypatch):
    monkeypatch.setenv("QUILLON_ADVICE_HOST", "advice.example")
    (advice,) = checker.check_code(MODELS, "app/models.py", "app.settings")
    assert advice["code"] == "C2000" and advice["line"] == 5 and advice["link"] == "https://advice.example/advice/C2000"
    assert "b = models.CharField" in advice["source"] and advice["text"].startswith("b:")
    import json

    json.dumps(advice)


IMPLEMENTS_WARNING = "Using the __implements__ inheritance pattern for BaseChecker"


def test_the_engine_prints_no_warning_of_its_own_making(tmp_path):
    """A user's script, run with the interpreter's default warning filters:
    the engine's checkers declare __implements__, and pylint's warning about
    it shows only for a checker of the user's own; every other warning shows."""
    (tmp_path / "app").mkdir()
    (tmp_path / "app" / "models.py").write_text(MODELS)
    script = textwrap.dedent(f"""
        import warnings
        from pylint.checkers import BaseChecker
        from pylint.interfaces import IAstroidChecker
        from quillon.staticanalysis import checker, transformer

        checker.check_code({MODELS!r}, "app/models.py", None)
        transformer.transform_code({MODELS!r}, "app/models.py", None)
        checker.get_messages(".", {{"app/models.py": None}})

        class Own(BaseChecker):
            __implements__ = IAstroidChecker
            name = "own"

        Own(checker.create_linter(checker.Linter))
        warnings.warn("a warning of the user's", DeprecationWarning)
    """)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONWARNINGS"}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                            cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr[-2000:]
    warnings = [line for line in result.stderr.splitlines() if "Warning: " in line]
    assert len(warnings) == 2, result.stderr
    assert IMPLEMENTS_WARNING in warnings[0] and "a warning of the user's" in warnings[1]


def test_the_models_limit_reads_as_it_is_applied(monkeypatch):
    """C3000 is reported from max-models (10) model classes on: its text does
    not call that number an allowance."""
    monkeypatch.setenv("QUILLON_ADVICE_HOST", "advice.example")
    texts = {}
    for count in (9, 10, 11):
        source = "from django.db import models\n" + "".join(
            f"class M{n}(models.Model):\n    pass\n" for n in range(count))
        texts[count] = [a["text"] for a in checker.check_code(source, "app/models.py", None) if a["code"] == "C3000"]
    assert texts == {
        9: [],
        10: ["The module defines 10 models; keep it under 10 by splitting the application."],
        11: ["The module defines 11 models; keep it under 10 by splitting the application."],
    }


@pytest.mark.parametrize(
    "path, modname",
    [("app/models.py", "app.models"), ("src.py/app.py", "src.app"), ("/srv/app.py", ".srv.app"),
     ("app\\models.py", "app\\models")],
)
def test_code_linter_module_names(path, modname):
    linter = checker.create_linter(checker.CodeLinter)
    assert list(linter._iterate_file_descrs([path])) == [checker.FileItem(modname, path, modname)]


def test_code_linter_describes_files_lazily():
    linter = checker.create_linter(checker.CodeLinter)
    descriptors = linter._iterate_file_descrs(None)  # nothing is read yet
    with pytest.raises(TypeError):
        next(descriptors)
    read = []

    def paths():
        for path in ["a.py", "b/c.py"]:
            read.append(path)
            yield path

    descriptors = linter._iterate_file_descrs(paths())
    assert read == [] and iter(descriptors) is descriptors
    assert next(descriptors) == ("a", "a.py", "a") and read == ["a.py"]
    assert list(descriptors) == [("b.c", "b/c.py", "b.c")]


def test_code_linter_lints_each_path_with_the_same_text():
    linter = checker.create_linter(linter_class=checker.CodeLinter)
    linter.check(MODELS, files_or_modules=["a/models.py", "b/models.py"])
    assert [m["module"] for m in linter.reporter.messages] == ["a.models", "b.models"]


def test_code_linter_survives_undefined_names_and_syntax_errors():
    linter = checker.create_linter(linter_class=checker.CodeLinter)
    linter.check("x = undefined_name\n" + MODELS, files_or_modules=["m.py"])
    assert codes(linter.reporter.messages) == ["C2000"]
    linter = checker.create_linter(linter_class=checker.CodeLinter)
    linter.check("def f(:\n", files_or_modules=["m.py"])
    assert [(m["message-id"], m["message"], m["line"]) for m in linter.reporter.messages] == [
        ("E0001", "Syntax Error", 1)
    ]


def test_file_item_pickles():
    item = checker.FileItem("a", "a.py", "a")
    assert pickle.loads(pickle.dumps(item)) == item and item.modpath == "a"
