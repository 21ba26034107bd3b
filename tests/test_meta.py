"""Project discovery: configuration, code style, manage.py, settings files and
values, and the project file scan."""
import logging
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import textwrap
import tomllib
from pathlib import Path

import astroid
import black
import click
import pytest
from support import write_files

from quillon.staticanalysis import meta

FIXTURES = Path(__file__).parent / "fixtures" / "meta"
LOGGER_NAME = "quillon.staticanalysis.meta"


@pytest.fixture(autouse=True)
def clean_astroid_cache():
    """Settings modules of different projects share names (mysite.settings):
    forget the trees a test made so the next one reads its own files."""
    manager = astroid.MANAGER
    modules = dict(manager.astroid_cache)
    files = dict(manager._mod_file_cache)
    yield
    manager.astroid_cache.clear()
    manager.astroid_cache.update(modules)
    manager._mod_file_cache.clear()
    manager._mod_file_cache.update(files)


@pytest.fixture
def in_dir(tmp_path, monkeypatch):
    """An empty project directory that is the working directory and is on the
    module search path, both restored afterwards."""
    root = tmp_path.resolve() / "project"
    root.mkdir()
    monkeypatch.chdir(root)
    monkeypatch.syspath_prepend(str(root))
    return root


@pytest.fixture(params=["classic", "modern", "splitsettings", "groups"])
def project(request, tmp_path, monkeypatch):
    """A copy of a fixture project, as working directory and on sys.path."""
    root = tmp_path.resolve() / request.param
    shutil.copytree(FIXTURES / request.param, root)
    monkeypatch.chdir(root)
    monkeypatch.syspath_prepend(str(root))
    return root


# The answers every discovery entry point gives for the two fixture projects.
EXPECTED = {
    "classic": {
        "modpath": "classicsite.settings",
        "settings_files": {
            "classicsite.settings",
            "classicsite.local_settings",
            "classicsite.conf.settings_prod",
        },
        "root_urlconf": "classicsite.urls",
        "static_url": "/assets/",  # os.environ.get("STATIC_URL", "/assets/"), folded
        "config": {"disable": ["C2001"], "ignore": ["tests"]},
        "code_style": {"line_length": 100, "target_versions": [black.TargetVersion.PY38]},
        "files": {
            "manage.py",
            "classicsite/settings.py",
            "classicsite/local_settings.py",
            "classicsite/conf/settings_prod.py",
            "classicsite/models.py",
            "classicsite/urls.py",
            "classicsite/templates/classicsite/index.html",
            "my-scripts/page.html",
        },
    },
    "modern": {
        "modpath": "modernsite.settings",
        "settings_files": {"modernsite.settings"},
        "root_urlconf": "modernsite.urls",
        "static_url": "static/",
        "config": {},
        "code_style": {"line_length": black.DEFAULT_LINE_LENGTH, "target_versions": [black.TargetVersion.PY36]},
        "files": {
            "manage.py",
            "modernsite/settings.py",
            "modernsite/urls.py",
            "modernsite/wsgi.py",
            "modernsite/asgi.py",
            "polls/models.py",
            "polls/views.py",
            "polls/templates/polls/index.html",
        },
    },
    # manage.py names harbour.settings.dev, a module of a settings package
    "splitsettings": {
        "modpath": "harbour.settings.dev",
        "settings_files": {"harbour.settings.dev", "harbour.settings.base", "harbour.settings.production"},
        "root_urlconf": "harbour.urls",
        "static_url": "/harbour-static/",  # through dev's `from .base import *`
        "config": {},
        "code_style": {"line_length": black.DEFAULT_LINE_LENGTH, "target_versions": [black.TargetVersion.PY36]},
        "files": {
            "manage.py",
            "harbour/settings/base.py",
            "harbour/settings/dev.py",
            "harbour/settings/production.py",
            "harbour/urls.py",
            "harbour/wsgi.py",
        },
    },
    # a TOML 1.0 pyproject.toml: an inline table inside a multi-line array
    "groups": {
        "modpath": "ledger.settings",
        "settings_files": {"ledger.settings"},
        "root_urlconf": "ledger.urls",
        "static_url": "/ledger-static/",
        "config": {"disable": ["C2001"], "ignore": "build"},
        "code_style": {"line_length": 99, "target_versions": [black.TargetVersion.PY311]},
        "files": {"manage.py", "ledger/settings.py", "ledger/urls.py", "polls/models.py"},
    },
}


# ---------------------------------------------------------------------------
# Whole projects
# ---------------------------------------------------------------------------


def test_fixture_projects_discovery(project, caplog):
    expected = EXPECTED[project.name]
    caplog.set_level(logging.DEBUG, logger=LOGGER_NAME)
    assert meta.get_manage_file(".") == Path("manage.py")
    assert meta.get_django_project_root(".") == "."
    assert meta.get_django_project_root(str(project)) == str(project)
    assert meta.get_settings_modpath(".") == expected["modpath"]
    settings_files = list(meta.get_settings_files("."))
    assert sorted(settings_files) == sorted(expected["settings_files"])
    assert meta.get_root_urlconf(settings_files) == expected["root_urlconf"]
    assert meta.get_static_url_setting(".") == expected["static_url"]
    assert meta.get_toml_config(".") == expected["config"]
    assert meta.get_code_style(".") == expected["code_style"]
    assert [r for r in caplog.records if r.levelno >= logging.WARNING] == []


def test_fixture_projects_file_listing(project):
    # an empty file, a symbolic link and the default ignores never show up
    (project / "empty.py").touch()
    for name in (".git", ".tox", "htmlcov"):
        write_files(project, {f"{name}/module.py": "x = 1\n"})
    (project / "linked.py").symlink_to(project / "manage.py")

    files = meta.get_files_to_check_in_project(["."])

    assert set(files) == EXPECTED[project.name]["files"]
    assert set(files.values()) == {None}
    assert files == meta.get_files_to_check_in_project(["."], project_root=str(project))


@pytest.mark.parametrize(
    "pyproject",
    [None, "[tool.quillon\ndisable = [", "[tool.black]\nline-length = 100\n[tool.black]\n"],
    ids=["no-pyproject", "broken-quillon", "broken-black"],
)
def test_project_without_anything_gets_defaults(in_dir, pyproject, caplog):
    if pyproject is not None:
        write_files(in_dir, {"pyproject.toml": pyproject})
    write_files(in_dir, {"app/models.py": "x = 1\n"})

    with caplog.at_level(logging.ERROR, logger=LOGGER_NAME):
        assert meta.get_toml_config(".") == {}
        assert meta.get_code_style(".") == {
            "line_length": black.DEFAULT_LINE_LENGTH,
            "target_versions": [black.TargetVersion.PY36],
        }
        assert meta.get_settings_modpath(".") is None
        assert list(meta.get_settings_files(".")) == []
        assert meta.get_root_urlconf([]) is None
        assert meta.get_static_url_setting(".") == "/static/"
        assert meta.get_django_project_root(".") == "."
        assert meta.get_files_to_check_in_project(["."]) == {"app/models.py": None}
    # only the unreadable configuration table is worth an error record
    messages = [r.getMessage() for r in caplog.records]
    assert all(m == "Failed to parse toml config file." for m in messages)


def test_project_whose_settings_module_cannot_be_found(in_dir):
    write_files(in_dir, {"manage.py": MANAGE_IF.format(value='"nowhere.settings"')})
    assert meta.get_settings_modpath(".") == "nowhere.settings"
    assert list(meta.get_settings_files(".")) == []
    assert meta.get_static_url_setting(".") == "/static/"


# ---------------------------------------------------------------------------
# Module frame
# ---------------------------------------------------------------------------


def test_module_frame():
    assert meta.logger is logging.getLogger(LOGGER_NAME)
    assert meta.default_ignored_modules == {".git", ".tox", "htmlcov", sys.prefix}
    assert meta.helpers.__name__ == "quillon.staticanalysis.helpers"
    assert meta.shims.__name__ == "quillon.staticanalysis.shims"
    assert meta.Path is pathlib.Path and meta.tomllib is tomllib
    assert meta.ManageFileMissingError.__bases__ == (OSError,)
    assert meta.ManageFileMissingError.__module__ == "quillon.staticanalysis.meta"
    assert not issubclass(FileNotFoundError, meta.ManageFileMissingError)


@pytest.mark.parametrize(
    "make",
    [
        lambda: meta.get_settings_modpath_from_manage("missing/manage.py"),
        lambda: meta.get_settings_files(7),
        lambda: meta.scan_trees(directories=["missing"], ignore=set()),
        lambda: meta.scan_tree(directory="missing", ignore=set()),
    ],
    ids=["modpath_from_manage", "settings_files", "scan_trees", "scan_tree"],
)
def test_generators_do_nothing_before_the_first_value(in_dir, make):
    values = make()
    assert iter(values) is values
    with pytest.raises((OSError, TypeError)):
        next(values)
    # a generator that raised is finished
    with pytest.raises(StopIteration):
        next(values)


# ---------------------------------------------------------------------------
# Project configuration
# ---------------------------------------------------------------------------


def test_toml_config_normalises_keys_and_keeps_four_in_fixed_order(in_dir):
    write_files(
        in_dir,
        {
            "pyproject.toml": """
            [tool.quillon]
            enable = ["C2000"]
            --disable = ["C2001"]
            directories = ["app"]
            settings-files = ["x"]
            ---ignore = ["y"]
            """
        },
    )
    config = meta.get_toml_config(".")
    assert list(config.items()) == [("disable", ["C2001"]), ("enable", ["C2000"]), ("directories", ["app"])]
    assert meta.parse_pyproject_toml("pyproject.toml") == {
        "enable": ["C2000"],
        "disable": ["C2001"],
        "directories": ["app"],
        "settings_files": ["x"],
        "_ignore": ["y"],
    }
    # every call gives the caller a dictionary of its own
    assert meta.get_toml_config(".") is not config


@pytest.mark.parametrize(
    "table, expected",
    [
        ('disable = ["a"]\n--disable = ["b"]', {"disable": ["b"]}),
        ('--disable = ["b"]\ndisable = ["a"]', {"disable": ["a"]}),
        ('dis--able = ["c"]', {"disable": ["c"]}),
        ('disable = "C2000"', {"disable": "C2000"}),
        ("", {}),
    ],
)
def test_toml_config_values(in_dir, table, expected):
    write_files(in_dir, {"pyproject.toml": "[tool.quillon]\n" + table + "\n"})
    assert meta.get_toml_config(".") == expected


def test_toml_config_looks_in_the_root_only(in_dir):
    write_files(in_dir, {"pyproject.toml": '[tool.quillon]\ndisable = ["a"]\n', "sub/x.py": ""})
    assert meta.find_pyproject_toml(".") == "pyproject.toml"
    assert meta.find_pyproject_toml(Path("sub")) is None
    assert meta.get_toml_config("sub") == {}
    (in_dir / "sub" / "pyproject.toml").mkdir()  # a directory of that name
    assert meta.get_toml_config("sub") == {}


# A file the TOML reader cannot take, and what it raises.
UNREADABLE_TOML = {
    "not-toml": ("[tool.quillon\n", tomllib.TOMLDecodeError),
    "not-utf8": (b'[tool.quillon]\ndisable = ["C2001"]  # r\xe9glages\n', UnicodeDecodeError),
    "too-deep": ("x = " + "[" * 100_000 + "]" * 100_000 + "\n", RecursionError),
}


@pytest.mark.parametrize("content, error", UNREADABLE_TOML.values(), ids=UNREADABLE_TOML.keys())
def test_toml_config_logs_a_file_the_reader_cannot_take(in_dir, caplog, content, error):
    write_files(in_dir, {"pyproject.toml": content, "app/models.py": "x = 1\n"})
    with caplog.at_level(logging.DEBUG, logger=LOGGER_NAME):
        assert meta.get_toml_config(".") == {}
    [record] = caplog.records
    assert record.name == LOGGER_NAME and record.levelno == logging.ERROR
    assert record.getMessage() == "Failed to parse toml config file."
    assert isinstance(record.exc_info[1], error)
    assert record.exc_info[2] is not None
    # the file scan goes on with its arguments alone
    assert meta.get_files_to_check_in_project(["."]) == {"app/models.py": None}
    # the reader's own error reaches the caller of parse_pyproject_toml
    with pytest.raises(error):
        meta.parse_pyproject_toml("pyproject.toml")


def test_toml_config_file_that_cannot_be_read_fails_the_request(in_dir, monkeypatch):
    write_files(in_dir, {"pyproject.toml": "[tool.quillon]\n"})
    real_open = open

    def failing_open(path, *args, **kwargs):
        if str(path).endswith("pyproject.toml"):
            raise PermissionError(13, "Permission denied", str(path))
        return real_open(path, *args, **kwargs)

    monkeypatch.setattr("builtins.open", failing_open)
    with pytest.raises(PermissionError):
        meta.get_toml_config(".")


def test_toml_config_rejects_a_quillon_entry_that_is_not_a_table(in_dir):
    write_files(in_dir, {"pyproject.toml": '[tool]\nquillon = "strict"\n'})
    with pytest.raises(TypeError):
        meta.get_toml_config(".")


def test_toml_config_of_a_root_that_is_not_a_path():
    with pytest.raises(TypeError):
        meta.get_toml_config(None)


# ---------------------------------------------------------------------------
# Code style
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "table, expected",
    [
        ("line-length = 120", (120, [black.TargetVersion.PY36])),
        ('target-version = ["py38", "PY37", "py38"]', (88, ["PY38", "PY37", "PY38"])),
        ("target-version = []", (88, [])),
        ("", (88, [black.TargetVersion.PY36])),
    ],
)
def test_code_style(in_dir, table, expected):
    write_files(in_dir, {"pyproject.toml": "[tool.black]\n" + table + "\n"})
    line_length, versions = expected
    versions = [black.TargetVersion[v] if isinstance(v, str) else v for v in versions]
    style = meta.get_code_style(".")
    assert style == {"line_length": line_length, "target_versions": versions}
    assert list(style) == ["line_length", "target_versions"]


@pytest.mark.parametrize(
    "content",
    ["[tool.black\nline-length = 100\n", b"[tool.black]\nline-length = 100  # r\xe9glages\n"],
    ids=["not-toml", "not-utf8"],
)
def test_code_style_falls_back_when_black_cannot_read_the_file(in_dir, content):
    # black reports an unreadable pyproject.toml as click.FileError
    write_files(in_dir, {"pyproject.toml": content})
    assert meta.get_code_style(in_dir) == {
        "line_length": black.DEFAULT_LINE_LENGTH,
        "target_versions": [black.TargetVersion.PY36],
    }


@pytest.mark.parametrize(
    "table, error",
    [
        ('line-length = "wide"', ValueError),
        ('target-version = ["py99"]', KeyError),
        ('target-version = "py38"', click.BadOptionUsage),
    ],
)
def test_code_style_errors_reach_the_caller(in_dir, table, error):
    write_files(in_dir, {"pyproject.toml": "[tool.black]\n" + table + "\n"})
    with pytest.raises(error):
        meta.get_code_style(".")


def test_code_style_ignores_a_parent_pyproject(in_dir):
    write_files(in_dir, {"pyproject.toml": "[tool.black]\nline-length = 120\n", "sub/x.py": ""})
    assert meta.get_code_style("sub")["line_length"] == black.DEFAULT_LINE_LENGTH


def test_fake_click_objects():
    context = meta.FakeContext()
    assert isinstance(context, click.Context) and context.default_map == {}
    assert meta.FakeContext().default_map is not context.default_map
    assert isinstance(meta.FakeParameter(), click.Parameter)
    assert meta.FakeContext.__doc__ == "A fake click Context for when calling functions that need it."
    assert meta.FakeParameter.__doc__ == "A fake click Parameter for when calling functions that need it."


# ---------------------------------------------------------------------------
# manage.py and the settings module path
# ---------------------------------------------------------------------------

MANAGE_IF = """\
import os
if __name__ == "__main__":
    os.environ.setdefault("DJANGO_SETTINGS_MODULE", {value})
"""


@pytest.mark.parametrize(
    "source, expected",
    [
        (MANAGE_IF.format(value='"mysite.settings"'), ["mysite.settings"]),
        (
            """
            import os
            def main():
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "mysite.settings")
            if __name__ == "__main__":
                main()
            """,
            ["mysite.settings"],
        ),
        (
            """
            import os
            if True:
                pass
            elif __name__ == "__main__":
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "a.settings")
            else:
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "b.settings")
            if True:
                if __name__ == "__main__":
                    os.environ.setdefault("DJANGO_SETTINGS_MODULE", "c.settings")
            def main():
                if True:
                    os.environ.setdefault("DJANGO_SETTINGS_MODULE", "d.settings")
            class Command:
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "e.settings")
            """,
            [],
        ),
        (
            """
            import os
            os.environ.setdefault("DJANGO_SETTINGS_MODULE", "depot.settings")
            from django.core import management
            if __name__ == "__main__":
                management.execute_from_command_line()
            """,
            ["depot.settings"],
        ),
        (
            """
            import os
            def main():
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "in_main.settings")
            if __name__ == "__main__":
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "first.settings")
            if __name__ == "__main__":
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "second.settings")
            def other():
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "in_other.settings")
            """,
            ["first.settings", "second.settings", "in_main.settings", "in_other.settings"],
        ),
        # the order in which a run sets the variable, whose first value stays
        (
            """
            import os
            def main():
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "in_main.settings")
            if __name__ == "__main__":
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "guarded.settings")
            os.environ.setdefault("DJANGO_SETTINGS_MODULE", "top.settings")
            if __name__ == "__main__":
                main()
            """,
            ["guarded.settings", "top.settings", "in_main.settings"],
        ),
        (
            """
            import os
            os.environ.setdefault("DJANGO_SETTINGS_MODULE", "top.settings")
            if __name__ == "__main__":
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "guarded.settings")
            """,
            ["top.settings", "guarded.settings"],
        ),
        (
            """
            import os
            if __name__ == "__main__":
                "a docstring"
                name
                ...
                print("DJANGO_SETTINGS_MODULE", "x")
                os.environ.setdefault("OTHER_VARIABLE", "other.settings")
                os.environ.setdefault("DJANGO_SETTINGS_MODULE")
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "mysite.settings")
            """,
            ["mysite.settings"],
        ),
        (
            MANAGE_IF.format(value='os.environ.get("SETTINGS", "folded.settings")'),
            ["folded.settings"],
        ),
        # values that do not reduce to a text name no module: passed over
        (
            """
            import os
            if __name__ == "__main__":
                from mezzanine.utils.conf import real_project_name
                settings_module = "%s.settings" % real_project_name("x")
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", settings_module)
            """,
            [],
        ),
        (
            """
            import os
            MODULE = 42
            if __name__ == "__main__":
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", MODULE)
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", ["listed.settings"])
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", os.environ["SETTINGS"])
            def main():
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "later.settings")
            """,
            ["later.settings"],
        ),
    ],
    ids=["main-guard", "django-template-main", "not-looked-at", "top-level", "file-order", "run-order",
         "top-level-first", "passed-over", "folded", "not-a-text", "not-a-text-then-a-text"],
)
def test_settings_modpath_from_manage(in_dir, source, expected):
    write_files(in_dir, {"manage.py": source})
    assert list(meta.get_settings_modpath_from_manage(Path("manage.py"))) == expected
    assert meta.get_settings_modpath(".") == (expected[0] if expected else None)


def test_settings_modpath_stops_at_a_setdefault_keyed_by_a_name(in_dir):
    write_files(
        in_dir,
        {
            "manage.py": """
            import os
            KEY = "DJANGO_SETTINGS_MODULE"
            if __name__ == "__main__":
                os.environ.setdefault(KEY, "early.settings")
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "mysite.settings")
            """
        },
    )
    with pytest.raises(AttributeError):
        list(meta.get_settings_modpath_from_manage("manage.py"))
    assert meta.get_settings_modpath(".") is None
    assert list(meta.get_settings_files(".")) == []


def test_settings_files_of_a_module_named_after_a_value_that_is_no_text(in_dir):
    # The value that cannot be read is passed over, not handed on as a path.
    write_files(
        in_dir,
        {
            "manage.py": """
            import os
            if __name__ == "__main__":
                settings_module = "%s.settings" % real_project_name("shop")
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", settings_module)
            def main():
                os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")
            """,
            "shop/__init__.py": "",
            "shop/settings.py": "DEBUG = False\n",
        },
    )
    assert meta.get_settings_modpath(".") == "shop.settings"
    assert list(meta.get_settings_files(".")) == ["shop.settings"]


def test_manage_file_and_project_root(in_dir):
    with pytest.raises(meta.ManageFileMissingError):
        meta.get_manage_file(".")
    with pytest.raises(meta.ManageFileMissingError):
        meta.get_manage_file("does-not-exist")
    assert meta.get_django_project_root(in_dir) is in_dir
    assert meta.get_django_project_root("does-not-exist") == "does-not-exist"

    write_files(in_dir, {"web/sub/manage.py": MANAGE_IF.format(value='"a.settings"')})
    assert meta.get_manage_file(".") == Path("web/sub/manage.py")
    assert meta.get_manage_file(in_dir) == in_dir / "web/sub/manage.py"
    assert meta.get_django_project_root(".") == "web/sub"
    assert meta.get_settings_modpath(".") == "a.settings"
    write_files(in_dir, {"manage.py": MANAGE_IF.format(value='"top.settings"')})
    assert meta.get_manage_file(".") == Path("manage.py")
    assert meta.get_settings_modpath(".") == "top.settings"


def test_manage_and_settings_are_read_with_their_coding_cookie(in_dir):
    # Latin-1 bytes read in UTF-8 (or in an ASCII locale) would not decode.
    cookie = b"# -*- coding: latin-1 -*-\n"
    write_files(
        in_dir,
        {
            "manage.py": cookie
            + b"import os\n# R\xe9glages du projet\n"
            + b'if __name__ == "__main__":\n'
            + b'    os.environ.setdefault("DJANGO_SETTINGS_MODULE", "site1.settings")\n',
            "site1/__init__.py": "",
            "site1/settings.py": cookie + b'STATIC_URL = "/st\xe4tic/"\nROOT_URLCONF = "site1.urls"  # \xe9\n',
        },
    )
    assert meta.get_settings_modpath(".") == "site1.settings"
    assert meta.get_static_url_setting(".") == "/stätic/"
    assert meta.get_root_urlconf(["site1.settings"]) == "site1.urls"


def test_sources_without_a_cookie_are_utf8_whatever_the_locale(in_dir):
    write_files(
        in_dir,
        {
            "manage.py": "# Réglages\n" + MANAGE_IF.format(value='"site3.settings"'),
            "site3/__init__.py": "",
            "site3/settings.py": '# ünïcode\nSTATIC_URL = "/ünï/"\nROOT_URLCONF = "site3.urls"\n',
        },
    )
    script = textwrap.dedent(
        """
        import locale, sys
        if locale.getpreferredencoding(False).lower().replace("-", "") == "utf8":
            print("locale is UTF-8"); sys.exit(0)
        from quillon.staticanalysis import meta
        files = list(meta.get_settings_files("."))
        print(meta.get_settings_modpath("."), files, meta.get_root_urlconf(files), meta.get_static_url_setting("."))
        """
    )
    package_root = Path(meta.__file__).resolve().parents[2]
    env = dict(os.environ, LC_ALL="C", LANG="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0", PYTHONIOENCODING="utf-8",
               PYTHONPATH=os.pathsep.join([str(package_root), str(in_dir)]))
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                            encoding="utf-8")
    assert result.returncode == 0, result.stderr
    if result.stdout.startswith("locale is UTF-8"):
        pytest.skip("no non-UTF-8 locale on this machine")
    assert result.stdout.split() == ["site3.settings", "['site3.settings']", "site3.urls", "/ünï/"]


def test_manage_errors_reach_the_caller(in_dir):
    write_files(in_dir, {"manage.py": "if True:\n    os.environ.setdefault(\n"})
    with pytest.raises(astroid.AstroidSyntaxError):
        meta.get_settings_modpath(".")
    with pytest.raises(astroid.AstroidSyntaxError):
        list(meta.get_settings_files("."))


# ---------------------------------------------------------------------------
# Settings files
# ---------------------------------------------------------------------------


def test_settings_files_of_a_settings_package_directory(in_dir):
    write_files(
        in_dir,
        {
            "manage.py": MANAGE_IF.format(value='"mysite.settings"'),
            "mysite/__init__.py": "",
            "mysite/settings.py": "DEBUG = True\n",
            "mysite/test_settings.py": "DEBUG = False\n",
            "mysite/conf/settings_prod.py": "DEBUG = False\n",
            "mysite/settings.local.py": "",
            "mysite/Settings.py": "",
            "mysite/models.py": "",
            "mysite/urls.py": "",
            "mysite/my-conf/settings_dev.py": "",
            "other/settings.py": "",
        },
    )
    assert sorted(meta.get_settings_files(".")) == [
        "mysite.conf.settings_prod",
        "mysite.settings",
        "mysite.test_settings",
    ]
    # an absolute project root walks the same files
    assert sorted(meta.get_settings_files(str(in_dir))) == sorted(meta.get_settings_files("."))
    paths = meta.get_settings_paths_from_manage(Path("manage.py"))
    assert sorted(p.name for p in paths) == sorted(
        ["settings.py", "test_settings.py", "settings_prod.py", "settings.local.py", "Settings.py",
         "models.py", "urls.py", "__init__.py", "settings_dev.py"]
    )


def test_settings_module_at_the_top_lists_the_whole_project(in_dir):
    write_files(
        in_dir,
        {
            "manage.py": MANAGE_IF.format(value='"settings"'),
            "settings.py": "",
            "app/local_settings.py": "",
            "app/deeper/settings_ci.py": "",
        },
    )
    assert sorted(meta.get_settings_files(".")) == ["app.deeper.settings_ci", "app.local_settings", "settings"]


# A settings package beside files whose names contain "settings", which the
# walk under the package lists first.
WHARF = {
    "wharf/__init__.py": "",
    "wharf/settings/__init__.py": "from .base import *  # noqa\n",
    "wharf/settings/aws.py": 'from .base import *  # noqa\nSTATIC_URL = "https://cdn.example.org/"\n',
    "wharf/settings/base.py": 'ROOT_URLCONF = "wharf.urls"\nSTATIC_URL = "/wharf/"\n',
    "wharf/settings/dev.py": "from .base import *  # noqa\nDEBUG = True\n",
    "wharf/settings/local_settings.py": "DEBUG = True\n",
    "wharf/settings/empty.py": "",
    "wharf/settings/my-notes.py": "x = 1\n",
    "wharf/settings/tests/__init__.py": "",
    "wharf/settings/tests/test_settings.py": "x = 1\n",
    "wharf/settings/tests/test_base.py": "x = 1\n",
    "wharf/settings/components/common.py": "x = 1\n",
}
WALKED = {"wharf.settings.local_settings", "wharf.settings.tests.test_settings"}


@pytest.mark.parametrize(
    "named, added",
    [
        ("wharf.settings.dev", ["wharf.settings.dev", "wharf.settings", "wharf.settings.aws", "wharf.settings.base"]),
        ("wharf.settings", ["wharf.settings", "wharf.settings.aws", "wharf.settings.base", "wharf.settings.dev"]),
        (
            "wharf.settings.local_settings",
            ["wharf.settings", "wharf.settings.aws", "wharf.settings.base", "wharf.settings.dev"],
        ),
    ],
    ids=["module-of-the-package", "the-package-itself", "already-walked"],
)
def test_settings_files_of_a_settings_package(in_dir, named, added):
    write_files(in_dir, dict(WHARF, **{"manage.py": MANAGE_IF.format(value=repr(named))}))
    settings_files = list(meta.get_settings_files("."))
    # what the walk yields comes first, then the named module and the rest of its package, each once
    assert set(settings_files[:2]) == WALKED
    assert settings_files[2:] == added
    assert meta.get_root_urlconf(settings_files) == "wharf.urls"
    # the named module's own imports decide, not the order of its siblings (aws.py)
    assert meta.get_static_url_setting(".") == "/wharf/"


def test_settings_files_of_a_package_not_named_settings(in_dir):
    write_files(
        in_dir,
        {
            "manage.py": MANAGE_IF.format(value='"shop.conf.dev"'),
            "shop/__init__.py": "",
            "shop/conf/__init__.py": "",
            "shop/conf/base.py": 'ROOT_URLCONF = "shop.urls"\n',
            "shop/conf/dev.py": "from .base import *  # noqa\n",
            "shop/conf/settings_ci.py": "DEBUG = False\n",
        },
    )
    assert list(meta.get_settings_files(".")) == ["shop.conf.settings_ci", "shop.conf.dev"]


def test_settings_module_at_the_top_of_a_directory_named_settings(tmp_path, monkeypatch):
    # the module lies in no package: the other modules of the project are not settings
    root = tmp_path.resolve() / "settings_project"
    write_files(root, {"manage.py": MANAGE_IF.format(value='"dev"'), "dev.py": "DEBUG = True\n", "models.py": "x = 1\n"})
    monkeypatch.chdir(root)
    monkeypatch.syspath_prepend(str(root))
    assert list(meta.get_settings_files(".")) == ["dev"]


@pytest.mark.parametrize(
    "dev, expected",
    [
        ("from .base import *  # noqa\n", "/wharf/"),
        ("from .base import STATIC_URL  # noqa\n", "/wharf/"),
        ('from .base import *  # noqa\nSTATIC_URL = "/dev/"\n', "/dev/"),
        # the package's own module, which star-imports base, comes next
        ("DEBUG = True\n", "/wharf/"),
    ],
    ids=["star-import", "named-import", "own-value", "no-value"],
)
def test_static_url_of_a_module_with_relative_imports(in_dir, caplog, dev, expected):
    write_files(
        in_dir,
        dict(WHARF, **{"manage.py": MANAGE_IF.format(value='"wharf.settings.dev"'), "wharf/settings/dev.py": dev}),
    )
    with caplog.at_level(logging.DEBUG, logger=LOGGER_NAME):
        assert meta.get_static_url_setting(".") == expected
    assert caplog.records == []


def test_static_url_leaves_no_folded_tree_under_the_module_name(in_dir):
    write_files(in_dir, dict(WHARF, **{"manage.py": MANAGE_IF.format(value='"wharf.settings.dev"')}))
    cache = astroid.MANAGER.astroid_cache
    meta.get_static_url_setting(".")
    assert "wharf.settings.dev" not in cache
    # a tree astroid already holds stays in place
    tree = astroid.MANAGER.ast_from_module_name("wharf.settings.dev")
    meta.get_static_url_setting(".")
    assert cache["wharf.settings.dev"] is tree


def test_settings_paths_without_a_settings_module(in_dir):
    write_files(in_dir, {"manage.py": "print('no settings here')\n"})
    assert meta.get_settings_paths_from_manage(Path("manage.py")) == []
    assert list(meta.get_settings_files(".")) == []


@pytest.mark.parametrize(
    "path, expected",
    [
        ("models.py", True),
        ("app/models.py", True),
        ("app/sub/__init__.py", True),
        ("README", False),
        ("models.PY", False),
        ("models.pyc", False),
        ("settings.local.py", False),
        (".hidden.py", False),
        ("my-app/models.py", False),
        ("my-module.py", False),
        ("{{ project_name }}/settings.py", False),
    ],
)
def test_is_importable_python_file(in_dir, path, expected):
    assert meta.is_importable_python_file(Path(path)) is expected
    # an absolute path is judged by its part below the working directory,
    # whose own path may hold "-" (pytest-of-...)
    assert meta.is_importable_python_file(in_dir / path) is expected


def test_is_importable_python_file_outside_the_working_directory(in_dir):
    assert "-" in str(in_dir.parent)
    assert meta.is_importable_python_file(in_dir.parent / "models.py") is False
    assert meta.is_importable_python_file(Path("/elsewhere/models.py")) is False


def test_settings_modpath_relative_to_manage_path(in_dir):
    write_files(in_dir, {"outer/manage.py": "", "outer/mysite/settings.py": ""})
    manage = Path("outer/manage.py")
    # the project directory (outer) is not on sys.path, its parent is
    assert meta.get_settings_modpath_relative_to_manage_path(
        settings_path=Path("mysite/settings.py"), manage_path=manage
    ) == "outer.mysite.settings"
    assert meta.get_settings_modpath_relative_to_manage_path(
        in_dir / "outer/mysite/settings.py", manage
    ) == "outer.mysite.settings"


def test_settings_module_outside_the_working_directory(in_dir, tmp_path, monkeypatch):
    # mysite is importable from a directory beside the project
    write_files(in_dir, {"manage.py": MANAGE_IF.format(value='"mysite.settings"')})
    write_files(tmp_path, {"libs/mysite/settings.py": ""})
    monkeypatch.syspath_prepend(str(tmp_path / "libs"))
    # its files are not files of the project
    assert list(meta.get_settings_files(".")) == []


# ---------------------------------------------------------------------------
# STATIC_URL and ROOT_URLCONF
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "source, expected",
    [
        ('STATIC_URL = "/assets/"', "/assets/"),
        ('import os\nSTATIC_URL = os.environ.get("STATIC_URL", "/cdn/")', "/cdn/"),
        ('import os\nSTATIC_URL = os.path.join("/srv", "static")', "/srv/static"),
        ('STATIC_URL = ""', ""),
        ("STATIC_URL = 5", None),
        ("STATIC_URL = compute()", None),
        ("DEBUG = True  # STATIC_URL", None),
        ('PREFIX = "/p/"\nSTATIC_URL = PREFIX', "/p/"),
    ],
)
def test_static_url_from_source(source, expected):
    assert meta.get_static_url_from_source(source) == expected


def test_static_url_follows_one_import(in_dir):
    write_files(
        in_dir,
        {
            "shared_a/__init__.py": "",
            "shared_a/base.py": 'STATIC_URL = "/shared/"\nROOT_URLCONF = "shared.urls"\n',
            "shared_a/middle.py": "from shared_a.base import STATIC_URL\n",
        },
    )
    assert meta.get_static_url_from_source("from shared_a.base import STATIC_URL\n") == "/shared/"
    assert meta.get_static_url_from_source("from shared_a.middle import STATIC_URL\n") is None
    assert meta.get_static_url_from_source("from shared_a.base import *\n") == "/shared/"


@pytest.mark.parametrize(
    "source, static_url, root_urlconf",
    [
        # a star import gives defaults that the module's own assignment overrides
        ('from shared_b.base import *\nSTATIC_URL = "/own/"\nROOT_URLCONF = "own.urls"\n', "/own/", "own.urls"),
        ('STATIC_URL = "/own/"\nROOT_URLCONF = "own.urls"\nfrom shared_b.base import *\n', "/own/", "own.urls"),
        ("from shared_b.base import *\n", "/shared/", None),
        ('from shared_b.base import STATIC_URL, ROOT_URLCONF\nSTATIC_URL = "/own/"\n', "/shared/", None),
    ],
    ids=["star-then-own", "own-then-star", "star-only", "named-import-first"],
)
def test_settings_values_beside_a_star_import(in_dir, source, static_url, root_urlconf):
    write_files(
        in_dir,
        {"shared_b/__init__.py": "", "shared_b/base.py": 'STATIC_URL = "/shared/"\nROOT_URLCONF = "shared.urls"\n'},
    )
    assert meta.get_static_url_from_source(source) == static_url
    assert meta.get_root_urlconf_from_source(source, path=str(in_dir / "settings.py")) == root_urlconf


def make_settings_project(root, settings, extra=None):
    """manage.py naming proj.settings; `settings` maps file names under proj/ to sources."""
    files = {"manage.py": MANAGE_IF.format(value='"proj.settings"'), "proj/__init__.py": ""}
    files.update({f"proj/{name}": text for name, text in settings.items()})
    files.update(extra or {})
    write_files(root, files)


def test_static_url_setting_skips_empty_and_unreadable_values(in_dir, caplog):
    # the glob lists proj/ before proj/sub/
    make_settings_project(
        in_dir,
        {"settings.py": 'STATIC_URL = ""\n', "sub/settings_b.py": 'STATIC_URL = "/s/"\n'},
    )
    with caplog.at_level(logging.DEBUG, logger=LOGGER_NAME):
        assert meta.get_static_url_setting(".") == "/s/"
        assert meta.get_static_url_setting(".", "/fallback/") == "/s/"
    assert caplog.records == []


def test_static_url_setting_default_without_a_value(in_dir, caplog):
    make_settings_project(in_dir, {"settings.py": "DEBUG = True\n"})
    with caplog.at_level(logging.DEBUG, logger=LOGGER_NAME):
        assert meta.get_static_url_setting(".") == "/static/"
        assert meta.get_static_url_setting(project_root=".", default="/d/") == "/d/"
    assert caplog.records == []


@pytest.mark.parametrize(
    "settings",
    [
        {"settings.py": "from nowhere_to_be_found import STATIC_URL\n", "sub/settings_b.py": 'STATIC_URL = "/s/"'},
        {"settings.py": "STATIC_URL = = 1\n"},
        {"settings.py": "from proj.base import STATIC_URL\n", "base.py": "DEBUG = True\n"},
    ],
    ids=["import-fails", "syntax-error", "not-in-imported-module"],
)
def test_static_url_setting_logs_failures_and_answers_the_default(in_dir, caplog, settings):
    make_settings_project(in_dir, settings)
    with caplog.at_level(logging.DEBUG, logger=LOGGER_NAME):
        assert meta.get_static_url_setting(".", default="/d/") == "/d/"
    [record] = caplog.records
    assert record.levelno == logging.ERROR
    assert record.getMessage() == "Failed to get STATIC_URL from settings."
    assert isinstance(record.exc_info[1], Exception) and record.exc_info[2] is not None


@pytest.mark.parametrize(
    "settings, expected",
    [
        ({"settings.py": 'ROOT_URLCONF = "proj.urls"'}, "proj.urls"),
        ({"settings.py": 'ROOT_URLCONF = ""', "sub/settings_b.py": 'ROOT_URLCONF = "proj.sub.urls"'}, "proj.sub.urls"),
        ({"settings.py": "# ROOT_URLCONF is set elsewhere", "sub/settings_b.py": 'ROOT_URLCONF = "b.urls"'}, "b.urls"),
        ({"settings.py": "from proj.base import ROOT_URLCONF\n", "base.py": 'ROOT_URLCONF = "x.urls"'}, None),
        (
            {"settings.py": "from proj.base import ROOT_URLCONF\n", "sub/settings_b.py": 'ROOT_URLCONF = "b.urls"'},
            "b.urls",
        ),
        ({"settings.py": "ROOT_URLCONF = ['a', 'b']"}, None),
        ({"settings.py": "import os\nROOT_URLCONF = os.path.join(os.path.dirname(__file__), 'urls')"}, "<dir>/urls"),
    ],
    ids=["text", "empty-first", "comment-only", "imported", "imported-then-text", "not-text", "file-path"],
)
def test_root_urlconf(in_dir, settings, expected):
    make_settings_project(in_dir, settings)
    settings_files = list(meta.get_settings_files("."))
    if expected == "<dir>/urls":
        expected = str(in_dir / "proj" / "urls")
    assert meta.get_root_urlconf(settings_files) == expected


def test_root_urlconf_reads_only_files_that_mention_it(in_dir, monkeypatch):
    make_settings_project(in_dir, {"settings.py": "DEBUG = True\n"})
    # any parse would fail now
    monkeypatch.setattr(meta.shims, "BuilderWithSettingsTransforms", None)
    assert meta.get_root_urlconf(["proj.settings"]) is None
    assert meta.get_root_urlconf([]) is None


def test_root_urlconf_errors_reach_the_caller(in_dir):
    make_settings_project(in_dir, {"settings.py": 'ROOT_URLCONF = "proj.urls"'})
    with pytest.raises(ImportError):
        meta.get_root_urlconf(["nowhere.settings", "proj.settings"])
    with pytest.raises(astroid.AstroidSyntaxError):
        meta.get_root_urlconf_from_source("ROOT_URLCONF = = 1", path="settings.py")


@pytest.mark.parametrize(
    "source, expected",
    [
        ('ROOT_URLCONF = "a.urls"', "a.urls"),
        ('import os\nROOT_URLCONF = os.environ.get("URLS", "env.urls")', "env.urls"),
        ("from elsewhere import ROOT_URLCONF", None),
        ("ROOT_URLCONF = make()", None),
        ("DEBUG = True", None),
    ],
)
def test_root_urlconf_from_source(source, expected):
    assert meta.get_root_urlconf_from_source(source=source, path="/srv/app/settings.py") == expected


# ---------------------------------------------------------------------------
# Project file scan
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "path, ignored, expected",
    [
        ("app/tests", {"tests"}, True),
        ("app/tests.py", {"tests"}, True),
        ("app/tests.html", {"tests"}, True),
        ("app/testsuite.py", {"tests"}, False),
        ("app/testsuite.py", {"*/tests"}, True),
        ("app/tests.py", {"app/tests"}, True),
        ("apps", {"app"}, True),
        ("apple.py", {"app"}, True),
        ("src/app", {"app"}, True),
        ("src/application", {"app"}, False),
        (".github", {".git"}, True),
        ("a/.github", {".git"}, False),
        ("foo.bar.baz", {"foo"}, True),
        ("foo.bar.baz", {"foo.bar"}, True),
        ("foo.bar.baz", {"bar"}, False),
        ("emails.tests.html", {"emails"}, True),
        ("app/models.py", set(), False),
        ("app/models.py", {"app/models"}, True),
        (".pyenv/x.py", {"env/x"}, True),
    ],
)
def test_is_owner_ignored(path, ignored, expected):
    assert meta.is_owner_ignored(path=Path(path), ignored_modules=ignored) is expected


@pytest.mark.parametrize(
    "path, expected",
    [
        (sys.prefix, True),
        (sys.prefix + "/lib/python3.11/site.py", True),
        (sys.prefix + "2", False),
        (sys.prefix + "-old/module.py", False),
        (sys.prefix + "env/x.py", False),
    ],
)
def test_interpreter_prefix_is_ignored_as_a_directory_tree(path, expected):
    assert meta.is_owner_ignored(Path(path), meta.default_ignored_modules) is expected


@pytest.mark.parametrize(
    "path, expected",
    [
        ("app/models.py", False),
        ("app/templates/base.html", False),
        ("my-app/templates/base.html", False),
        ("my-app/models.py", True),
        ("app/base.HTML", True),
        ("setup.cfg", True),
        ("a.b.py", True),
        (".git/hooks.py", True),
    ],
)
def test_should_ignore_path(in_dir, path, expected):
    assert meta.should_ignore_path(Path(path)) is expected


def test_file_scan_ignore_rules(in_dir):
    write_files(
        in_dir,
        {
            "app/models.py": "x = 1\n",
            "apps/models.py": "x = 1\n",
            "application/models.py": "x = 1\n",
            "apple.py": "x = 1\n",
            ".github/workflow.py": "x = 1\n",
            "htmlcov_old/report.py": "x = 1\n",
            "src/app/models.py": "x = 1\n",
            "src/application/models.py": "x = 1\n",
            "src/.github/workflow.py": "x = 1\n",
            "src/htmlcov/index.html": "<p></p>\n",
            "src/tests/test_models.py": "x = 1\n",
            "src/emails.tests.html": "<p></p>\n",
        },
    )
    assert set(meta.get_files_to_check_in_project(["src"], ignore={"app", "emails"})) == {
        "src/application/models.py",
        "src/.github/workflow.py",
        "src/tests/test_models.py",
    }
    # emails.tests.html is a template whose stem starts with emails, not tests
    assert set(meta.get_files_to_check_in_project(["."], ignore=["app", "tests"])) == {
        "src/application/models.py",
        "src/.github/workflow.py",
        "src/emails.tests.html",
    }
    assert meta.default_ignored_modules == {".git", ".tox", "htmlcov", sys.prefix}


def test_file_scan_directories_from_the_configuration(in_dir):
    write_files(in_dir, {"a/x.py": "x = 1\n", "b/y.py": "y = 1\n"})
    write_files(in_dir, {"pyproject.toml": "[tool.quillon]\ndirectories = []\n"})
    assert list(meta.get_files_to_check_in_project(["a"])) == ["a/x.py"]
    write_files(in_dir, {"pyproject.toml": '[tool.quillon]\ndirectories = ["b"]\nignore = ["y"]\n'})
    assert list(meta.get_files_to_check_in_project(["a"])) == []
    write_files(in_dir, {"pyproject.toml": '[tool.quillon]\ndirectories = ["b"]\n'})
    assert list(meta.get_files_to_check_in_project(["a"])) == ["b/y.py"]


@pytest.mark.parametrize(
    "table, expected",
    [
        ('ignore = "build"', ["src/app/models.py", "s/x.py"]),
        ('directories = "src"', ["src/app/models.py", "src/build/models.py"]),
        ('directories = "src"\nignore = "build"', ["src/app/models.py"]),
        ('directories = ""\nignore = ""', ["src/app/models.py", "src/build/models.py", "s/x.py"]),
    ],
    ids=["ignore-text", "directories-text", "both", "empty-texts"],
)
def test_file_scan_takes_a_configured_text_as_one_entry(in_dir, table, expected):
    # read character by character, "src" would walk s, r and c, and "build" would ignore nothing
    write_files(
        in_dir,
        {
            "pyproject.toml": "[tool.quillon]\n" + table + "\n",
            "src/app/models.py": "x = 1\n",
            "src/build/models.py": "x = 1\n",
            "s/x.py": "x = 1\n",
        },
    )
    assert sorted(meta.get_files_to_check_in_project(["src", "s"])) == sorted(expected)
    # the configuration itself keeps the value as written
    assert all(isinstance(v, str) for v in meta.get_toml_config(".").values())


def test_file_scan_lists_each_file_once_in_walk_order(in_dir):
    write_files(in_dir, {"app/models.py": "x = 1\n", "app/sub/views.py": "x = 1\n", "top.py": "x = 1\n"})
    once = meta.get_files_to_check_in_project(["."])
    twice = meta.get_files_to_check_in_project([".", "app", "app/sub"])
    assert list(twice) == list(once)
    assert sorted(once) == ["app/models.py", "app/sub/views.py", "top.py"]
    # depth-first: a directory's files come together
    keys = list(once)
    assert abs(keys.index("app/models.py") - keys.index("app/sub/views.py")) == 1


def test_file_scan_symbolic_links(in_dir):
    write_files(in_dir, {"real/models.py": "x = 1\n", "app/views.py": "x = 1\n"})
    (in_dir / "app" / "linked_models.py").symlink_to(in_dir / "real/models.py")
    (in_dir / "linked_dir").symlink_to(in_dir / "real", target_is_directory=True)
    (in_dir / "dangling.py").symlink_to(in_dir / "nowhere.py")
    assert set(meta.get_files_to_check_in_project(["."])) == {"real/models.py", "app/views.py"}


def test_file_scan_with_a_relative_or_linked_root(in_dir, tmp_path):
    write_files(in_dir, {"app/models.py": "x = 1\n"})
    assert meta.get_files_to_check_in_project(["app"], project_root=".") == {"app/models.py": None}
    link = tmp_path / "linked_project"
    link.symlink_to(in_dir, target_is_directory=True)
    assert meta.get_files_to_check_in_project(["app"], project_root=str(link)) == {"app/models.py": None}


def test_file_scan_descends_directories_reported_with_size_zero(in_dir, monkeypatch):
    write_files(in_dir, {"app/models.py": "x = 1\n", "app/empty.py": ""})
    real_stat = pathlib.Path.stat

    def stat_with_empty_directories(self, *args, **kwargs):
        result = real_stat(self, *args, **kwargs)
        if not os.path.isdir(self):
            return result
        fields = list(result[:10])
        fields[stat.ST_SIZE] = 0
        return os.stat_result(fields)

    monkeypatch.setattr(pathlib.Path, "stat", stat_with_empty_directories)
    assert meta.get_files_to_check_in_project(["."]) == {"app/models.py": None}


def test_file_scan_errors_reach_the_caller(in_dir, tmp_path):
    with pytest.raises(FileNotFoundError):
        meta.get_files_to_check_in_project(["missing"])
    write_files(tmp_path, {"outside/page.html": "<p></p>\n"})
    with pytest.raises(ValueError):
        meta.get_files_to_check_in_project([str(tmp_path / "outside")])


def test_file_scan_logs_its_progress(in_dir, caplog):
    write_files(in_dir, {"app/models.py": "x = 1\n"})
    with caplog.at_level(logging.DEBUG, logger=LOGGER_NAME):
        meta.get_files_to_check_in_project(["."], ignore={"extra"})
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0].startswith("ignoring modules: {") and "'extra'" in messages[0]
    assert messages[1:] == [f'Adding "{in_dir / "app/models.py"}" to list of files to analyse']


def test_scan_trees_yields_resolved_paths_in_directory_order(in_dir):
    write_files(in_dir, {"a/one.py": "x = 1\n", "a/b/two.py": "x = 1\n", "c/three.py": "x = 1\n"})
    walk = meta.scan_trees(directories=["a", "c"], ignore=set())
    assert list(walk)[-1] == in_dir / "c/three.py"
    assert sorted(meta.scan_trees(directories=["a"], ignore=set())) == [
        in_dir / "a/b/two.py",
        in_dir / "a/one.py",
    ]
    assert sorted(meta.scan_tree(directory="a", ignore={"b"})) == [in_dir / "a/one.py"]
