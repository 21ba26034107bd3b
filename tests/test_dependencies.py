"""Django version resolution, default settings per release and the Django project test."""

import ast
import json
import os
import pathlib
import types

import pytest
from support import write_files
from packaging.specifiers import SpecifierSet

from quillon.staticanalysis import dependencies as deps
from quillon.staticanalysis.library_default_settings import (
    django_1_11,
    django_2_0,
    django_2_1,
    django_2_2,
    django_3_0,
    django_3_1,
    django_3_2,
)

# dparse reads setup.cfg files with ConfigParser.readfp, which is deprecated.
pytestmark = pytest.mark.filterwarnings("ignore:This method will be removed:DeprecationWarning:dparse")

FILE_TYPES = ["requirements.txt", "conda.yml", "setup.cfg", "Pipfile.lock", "Pipfile"]


def record(path, version, specs):
    return {"path": path, "version": version, "specs": specs}


# One Django requirement written in the syntax of each dependency file.
def requirement_file(name, specifier):
    if name == "requirements.txt":
        return f"requests==2.31.0\nDjango{specifier}\n"
    if name == "conda.yml":
        return f"name: site\ndependencies:\n  - python=3.8\n  - pip:\n    - requests\n    - Django{specifier}\n"
    if name == "setup.cfg":
        return f"[metadata]\nname = site\n\n[options]\ninstall_requires =\n    requests\n    Django{specifier}\n"
    if name == "Pipfile.lock":
        packages = {"requests": {"version": "==2.31.0", "hashes": []}, "django": {"version": specifier, "hashes": []}}
        return json.dumps({"_meta": {}, "default": packages, "develop": {}})
    if name == "Pipfile":
        return f'[packages]\nrequests = "*"\ndjango = "{specifier}"\n'
    if name == "setup.py":
        return f"from setuptools import setup\n\nsetup(name='site', install_requires=['Django{specifier}'])\n"
    raise AssertionError(name)


# --------------------------------------------------------------------------
# Module tables
# --------------------------------------------------------------------------


def test_module_tables():
    assert deps.dparse_file_types == FILE_TYPES
    assert deps.versions == ["1.11", "2.0", "2.1", "2.2", "3.0", "3.1", "3.2"]
    assert list(deps.DJANGO_SETTINGS_MAPPING) == deps.versions
    assert list(deps.DJANGO_SETTINGS_MAPPING.values()) == [
        django_1_11, django_2_0, django_2_1, django_2_2, django_3_0, django_3_1, django_3_2
    ]
    assert deps.django_2_2 is django_2_2
    assert deps.meta.__name__ == "quillon.staticanalysis.meta"


# --------------------------------------------------------------------------
# Version resolution from the five dparse files
# --------------------------------------------------------------------------


@pytest.mark.parametrize("name", FILE_TYPES)
def test_each_dparse_file(tmp_path, name):
    specifier = "==2.1.4" if name in ("Pipfile.lock", "Pipfile") else ">=2.1,<2.2"
    write_files(tmp_path, {name: requirement_file(name, specifier)})
    assert deps.resolve_django_version(tmp_path) == record(name, "2.1", specifier)


@pytest.mark.parametrize(
    "lines, expected",
    [
        ("Django>=2.2,<3.0", ("2.2", ">=2.2,<3.0")),
        ("Django", ("1.11", "")),  # a bare name admits every release
        ("Django!=1.11.*", ("2.0", "!=1.11.*")),  # the lowest admitted release wins
        ("Django~=2.2.5", ("2.2", "~=2.2.5")),
        ("django==3.1", ("3.1", "==3.1")),
        ("DJANGO==3.1.2", ("3.1", "==3.1.2")),
        ("django-environ==0.9.0\nDjango==3.0.1", ("3.0", "==3.0.1")),  # an add-on is no Django
        ("Django[argon2]>=3.0; python_version >= '3.6'", ("3.0", ">=3.0")),
        ("Django==3.2.5 # long-term support", ("3.2", "==3.2.5")),
        # pip's hash style: only the first line counts
        ("Django==3.2.5 \\\n    --hash=sha256:aaaa \\\n    --hash=sha256:bbbb", ("3.2", "==3.2.5")),
        # ... also with the backslash right after the version
        ("Django>=2.2,<3.0\\\n    --hash=sha256:aaaa", ("2.2", ">=2.2,<3.0")),
        # pip options on the requirement's own line
        ("Django==3.2.5 --hash=sha256:aaaa", ("3.2", "==3.2.5")),
        ("Django==3.2.5 --hash=sha256:aaaa # pinned", ("3.2", "==3.2.5")),
    ],
)
def test_requirements_txt(tmp_path, lines, expected):
    write_files(tmp_path, {"requirements.txt": f"# pinned\n{lines}\nrequests\n"})
    assert deps.resolve_django_version(tmp_path) == record("requirements.txt", *expected)


@pytest.mark.parametrize(
    "line, version, specifier",
    [
        # a comment after a tab starts no cut; the grammar rejects the rest
        ("Django>=2.2,<3.0\t# tab comment", "2.2", ">=2.2,<3.0"),
        ("Django==3.0.4\t--hash=sha256:aaaa", "3.0", "==3.0.4"),
    ],
)
def test_text_the_grammar_rejects_falls_back_to_the_parsed_specifier(tmp_path, line, version, specifier):
    write_files(tmp_path, {"requirements.txt": line + "\n"})
    found = deps.resolve_django_version(tmp_path)
    assert found["path"] == "requirements.txt" and found["version"] == version
    assert SpecifierSet(found["specs"]) == SpecifierSet(specifier)


@pytest.mark.parametrize(
    "line",
    ["Django==2.2.30", "Django==2.2.29.post1; python_version < '2'", "Django==1.10.8", "Django>=4.0", "Django<1.11"],
)
def test_requirement_admitting_no_known_release_yields_none(tmp_path, line):
    write_files(tmp_path, {"requirements.txt": line + "\n"})
    assert deps.resolve_django_version(tmp_path) is None


def test_patch_releases_29_is_the_last_tried(tmp_path):
    write_files(tmp_path, {"requirements.txt": "Django==2.2.29\n"})
    assert deps.resolve_django_version(tmp_path) == record("requirements.txt", "2.2", "==2.2.29")


def test_bytes_that_are_not_utf8_are_dropped(tmp_path):
    write_files(tmp_path, {"requirements.txt": b"# caf\xe9 \xff\xfe\nDjango==2.0.1\n"})
    assert deps.resolve_django_version(tmp_path) == record("requirements.txt", "2.0", "==2.0.1")


@pytest.mark.parametrize("as_text", [True, False])
def test_no_dependency_files(tmp_path, as_text):
    write_files(tmp_path, {"README.md": "Django==3.2\n", "app/requirements.txt": "Django==3.2\n", "app/setup.py": "'Django'"})
    root = str(tmp_path) if as_text else tmp_path
    assert deps.resolve_django_version(root) is None
    assert deps.resolve_django_version(tmp_path / "missing") is None


# --------------------------------------------------------------------------
# Order between the files
# --------------------------------------------------------------------------

PINS = {"requirements.txt": "==1.11.3", "conda.yml": "==2.0.1", "setup.cfg": "==2.1.2",
        "Pipfile.lock": "==2.2.3", "Pipfile": "==3.0.4", "setup.py": "==3.1.5"}


@pytest.mark.parametrize("first", range(len(PINS)))
def test_files_are_tried_in_order(tmp_path, first):
    names = list(PINS)[first:]
    write_files(tmp_path, {name: requirement_file(name, PINS[name]) for name in names})
    found = deps.resolve_django_version(tmp_path)
    assert found["path"] == names[0] and found["specs"] == PINS[names[0]]


def test_search_goes_on_past_a_django_requirement_without_known_release(tmp_path):
    write_files(tmp_path, {"requirements.txt": "Django>=4.1\n", "Pipfile": requirement_file("Pipfile", "==3.2")})
    assert deps.resolve_django_version(tmp_path) == record("Pipfile", "3.2", "==3.2")


def test_setup_py_is_the_last_resort(tmp_path):
    write_files(tmp_path, {"requirements.txt": "requests\n", "setup.py": requirement_file("setup.py", ">=3.0,<3.2")})
    assert deps.resolve_django_version(tmp_path) == record("setup.py", "3.0", ">=3.0,<3.2")


@pytest.mark.parametrize(
    "name, content",
    [
        ("Pipfile.lock", "{not json"),
        ("Pipfile.lock", '{"default": {"django": "==2.0"}}'),
        ("setup.cfg", "[options]\ninstall_requires =\n    Django>=2.0 %\n"),
        ("setup.cfg", "[options]\ninstall_requires =\n    Django>=2.0 \\\n"),
        ("setup.cfg", "install_requires = Django>=2.0\n"),
        ("Pipfile", '[packages]\ndjango = "2.0"\n'),
        ("conda.yml", "dependencies:\n  - pip: 3\n"),
    ],
)
def test_file_dparse_cannot_parse_is_passed_over(tmp_path, name, content):
    write_files(tmp_path, {name: content})
    assert deps.resolve_django_version(tmp_path) is None
    write_files(tmp_path, {"setup.py": requirement_file("setup.py", "==3.1")})
    assert deps.resolve_django_version(tmp_path) == record("setup.py", "3.1", "==3.1")


@pytest.mark.parametrize("name", FILE_TYPES + ["setup.py"])
def test_directory_named_like_a_dependency_file_is_skipped(tmp_path, name):
    (tmp_path / name).mkdir()
    assert deps.resolve_django_version(tmp_path) is None
    last = "setup.py" if name != "setup.py" else "Pipfile"
    write_files(tmp_path, {last: requirement_file(last, "==2.2")})
    assert deps.resolve_django_version(tmp_path) == record(last, "2.2", "==2.2")


# --------------------------------------------------------------------------
# One dependency
# --------------------------------------------------------------------------


class Specs:
    """Admits the versions it is given and remembers every question."""

    def __init__(self, *admitted):
        self.admitted, self.asked = set(admitted), []

    def contains(self, version):
        self.asked.append(version)
        return version in self.admitted

    def __str__(self):
        return "<admitted>"


def dependency(name, specs, line):
    return types.SimpleNamespace(name=name, specs=specs, line=line)


def test_version_search_over_thirty_patch_releases_per_line():
    specs = Specs("2.1.29", "3.2.0")
    found = deps.get_django_version_from_dependency(dependency=dependency("Django", specs, "Django>2.1.28"),
                                                    file_type="custom")
    assert list(found.items()) == [("path", "custom"), ("version", "2.1"), ("specs", ">2.1.28")]
    assert specs.asked == [f"{v}.{p}" for v in ["1.11", "2.0", "2.1"] for p in range(30)]

    specs = Specs()
    assert deps.get_django_version_from_dependency(dependency("Django", specs, "Django"), "x") is None
    assert len(specs.asked) == 210 and specs.asked[-1] == "3.2.29"

    specs = Specs("3.0.0")
    assert deps.get_django_version_from_dependency(dependency("django-filter", specs, "django-filter"), "x") is None
    assert specs.asked == []


def test_unparsable_line_takes_the_parsed_specifier():
    found = deps.get_django_version_from_dependency(dependency("Django", Specs("3.0.0"), "Django ==3.0 ; ;"), "f")
    assert found == record("f", "3.0", "<admitted>")


# --------------------------------------------------------------------------
# setup.py
# --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "source, expected",
    [
        ("setup(name='site', install_requires=['requests', 'Django>=3.0,<3.2'])", ("3.0", ">=3.0,<3.2")),
        # a bare Django among the keywords, before the install requirements
        ("setup(keywords=['web', 'Django'], install_requires=['Django>=3.0'])", ("1.11", "")),
        ("setup(install_requires=['   Django==2.1.3  \\n'])", ("2.1", "==2.1.3")),
        ("setup(tests_require=['Django==2.0'], install_requires=['Django==3.0'])", ("2.0", "==2.0")),
        (
            "DESCRIPTION = 'A Django app'\n"
            "setup(description=DESCRIPTION, long_description='', author='  ',\n"
            "      classifiers=['Framework :: Django', 'Framework :: Django :: 2.2'],\n"
            "      data_files=['C:\\\\tools\\\\', 'a\\nb'], version=1, zip_safe=False,\n"
            "      install_requires=[b'Django==1.11', 'Django==2.2.4'])",
            ("2.2", "==2.2.4"),
        ),
        # dictionary keys count like any other string
        ("REQUIRES = {'django': 'Django==3.2'}", ("1.11", "")),
        ("REQUIRES = {'web': 'Django~=3.1.2 # LTS'}\nsetup(install_requires=list(REQUIRES.values()))", ("3.1", "~=3.1.2")),
    ],
)
def test_setup_py(tmp_path, source, expected):
    write_files(tmp_path, {"setup.py": source + "\n"})
    assert deps.resolve_django_version(tmp_path) == record("setup.py", *expected)
    assert deps.resolve_django_version_via_setup_py(project_root_path=tmp_path) == record("setup.py", *expected)


@pytest.mark.parametrize(
    "content",
    [
        "setup(install_requires=[b'Django==2.0'])\n",
        "with open('requirements.txt') as f:\n    setup(install_requires=f.read().splitlines())\n",
        "print 'Django==2.0'\n",  # Python 2 does not parse
        b"setup(install_requires=['Django==2.0'], author='Ren\xe9')\n",  # not UTF-8, no cookie
        "# -*- coding: klingon -*-\nsetup(install_requires=['Django==2.0'])\n",
        "# -*- coding: rot13 -*-\nsetup(install_requires=['Django==2.0'])\n",  # a codec, but not for text
        "setup(install_requires=['Django==2.0'])\0\n",
    ],
)
def test_setup_py_without_readable_django_requirement(tmp_path, content):
    write_files(tmp_path, {"setup.py": content, "requirements.txt": b"requests\n"})
    assert deps.resolve_django_version(tmp_path) is None


@pytest.mark.parametrize(
    "content",
    [
        "# -*- coding: latin-1 -*-\nsetup(author='Ren\xe9', install_requires=['Django==2.0'])\n".encode("latin-1"),
        "\ufeffsetup(author='Ren\xe9', install_requires=['Django==2.0'])\n".encode("utf-8"),
    ],
)
def test_setup_py_is_read_as_python_source(tmp_path, content):
    write_files(tmp_path, {"setup.py": content})
    assert deps.resolve_django_version(tmp_path) == record("setup.py", "2.0", "==2.0")


def test_setup_py_is_never_run(tmp_path):
    write_files(tmp_path, {"setup.py": (
        "import pathlib\n"
        "pathlib.Path(__file__).with_name('ran').write_text('yes')\n"
        "raise SystemExit('Django==2.2')\n"
    )})
    assert deps.resolve_django_version(tmp_path) == record("setup.py", "2.2", "==2.2")
    assert not (tmp_path / "ran").exists()


def test_setup_py_in_a_subdirectory_is_not_found(tmp_path):
    write_files(tmp_path, {"pkg/setup.py": requirement_file("setup.py", "==3.0")})
    assert deps.resolve_django_version_via_setup_py(tmp_path) is None


# --------------------------------------------------------------------------
# Default settings per release
# --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "version, module",
    [("1.11", django_1_11), ("2.0", django_2_0), ("2.2", django_2_2), ("3.1", django_3_1), ("3.2", django_3_2),
     ("3.3", django_3_2), ("1.10", django_3_2), ("3.2.0", django_3_2), (2.0, django_3_2), (None, django_3_2)],
)
def test_get_default_django_settings(version, module):
    assert deps.get_default_django_settings(version) is module
    assert deps.get_default_django_settings(version=version) is module


def test_every_known_release_has_its_own_settings():
    for version in deps.versions:
        settings = deps.module_to_dict(deps.get_default_django_settings(version))
        assert settings["DEBUG"] is False and settings["INSTALLED_APPS"] == []
        assert settings["MANAGERS"] is settings["ADMINS"]
        assert all(name.isupper() and not name.startswith("_") for name in settings)


MISSING = object()


@pytest.mark.parametrize(
    "name, version, value",
    [
        # settings that Django added, removed or changed between these releases
        ("MIDDLEWARE_CLASSES", "1.11", [
            "django.middleware.common.CommonMiddleware", "django.middleware.csrf.CsrfViewMiddleware"]),
        ("MIDDLEWARE_CLASSES", "2.0", MISSING),
        ("DEFAULT_AUTO_FIELD", "3.1", MISSING),
        ("DEFAULT_AUTO_FIELD", "3.2", "django.db.models.AutoField"),
        ("X_FRAME_OPTIONS", "2.2", "SAMEORIGIN"),
        ("X_FRAME_OPTIONS", "3.0", "DENY"),
        ("SECURE_REFERRER_POLICY", "2.2", MISSING),
        ("SECURE_REFERRER_POLICY", "3.0", None),
        ("SECURE_REFERRER_POLICY", "3.1", "same-origin"),
        ("FILE_UPLOAD_PERMISSIONS", "2.2", None),
        ("FILE_UPLOAD_PERMISSIONS", "3.0", 0o644),
        ("CSRF_COOKIE_AGE", "1.11", 60 * 60 * 24 * 7 * 52),
    ],
)
def test_default_settings_values(name, version, value):
    settings = deps.module_to_dict(deps.get_default_django_settings(version))
    assert settings.get(name, MISSING) == value


def make_module(**attributes):
    module = types.ModuleType("settings_like")
    for name, value in attributes.items():
        setattr(module, name, value)
    return module


def test_module_to_dict_keeps_upper_case_names_only():
    module = make_module(DEBUG=True, HTTP_2=2, debug=False, Debug=3, _SECRET="x")
    setattr(module, "1_2", 12)
    assert deps.module_to_dict(module) == {"DEBUG": True, "HTTP_2": 2}


def test_module_to_dict_with_own_filter():
    module = make_module(B=1, a=2)
    everything = deps.module_to_dict(module=module, omittable=lambda name: False)
    assert list(everything) == sorted(dir(module))
    assert everything["__name__"] == "settings_like" and everything["a"] == 2
    assert deps.module_to_dict(module, lambda name: name != "a") == {"a": 2}
    assert deps.module_to_dict(make_module()) == {}

    def refuse(name):
        raise KeyError(name)

    with pytest.raises(KeyError):
        deps.module_to_dict(module, refuse)


# --------------------------------------------------------------------------
# Django project test
# --------------------------------------------------------------------------


def failing(*args, **kwargs):
    raise AssertionError("must not be called")


def test_manage_py_anywhere_below_is_enough(tmp_path, monkeypatch):
    write_files(tmp_path, {"src/site/manage.py": ""})
    monkeypatch.setattr(deps, "resolve_django_version", failing)
    monkeypatch.setattr(deps, "is_django_node", failing)
    assert deps.is_django_repository(tmp_path) is True
    assert deps.is_django_repository(project_root=str(tmp_path)) is True


def test_django_requirement_is_enough(tmp_path, monkeypatch):
    write_files(tmp_path, {"Pipfile": requirement_file("Pipfile", "==2.2"), "app.py": "import django\n"})
    monkeypatch.setattr(deps, "is_django_node", failing)
    assert deps.is_django_repository(tmp_path) is True


def test_django_requirement_without_known_release_is_not_enough(tmp_path):
    write_files(tmp_path, {"requirements.txt": "Django>=4.2\n", "app.py": "import os\n"})
    assert deps.is_django_repository(tmp_path) is False


IMPORTS = [
    ("from django.db import models", True),
    ("import django.db", False),
    ("import django", True),
    ("import os, django", True),
    ("import django as dj", True),
    ("from django import forms", True),
    ("import djangorestframework", False),
    ("from djangox.models import X", False),
    ("from . import django", False),
    ("from .django import models", True),
    ("def f():\n    import django", False),
    ("try:\n    import django\nexcept ImportError:\n    pass", False),
    ("if True:\n    from django.db import models", False),
    ("", False),
]


@pytest.mark.parametrize("source, expected", IMPORTS)
def test_is_django_node(source, expected):
    assert deps.is_django_node(ast.parse(source)) is expected
    assert deps.is_django_node(node=ast.parse(source)) is expected


@pytest.mark.parametrize("source, expected", IMPORTS)
def test_top_level_django_import(tmp_path, source, expected):
    write_files(tmp_path, {"pkg/deep/module.py": "import os\n" + source + "\n"})
    assert deps.is_django_repository(tmp_path) is expected


def test_empty_directory(tmp_path):
    assert deps.is_django_repository(tmp_path) is False


def test_python_files_that_cannot_be_read_are_passed_over(tmp_path):
    write_files(tmp_path, {
        "syntax.py": "import django\ndef (:\n",
        "python2.py": "import django\nprint 'x'\n",
        "latin.py": b"import django\nname = 'Ren\xe9'\n",
        "cookie.py": "# coding: klingon\nimport django\n",
        "codec.py": "# coding: hex\nimport django\n",
        "nul.py": "import django\0\n",
        "deep.py": "import django\nx = " + "a+" * 50000 + "a\n",
        "dir.py/inner.txt": "",
        "ok.py": "import os\n",
    })
    os.mkfifo(tmp_path / "fifo.py")  # opening it would wait for a writer
    assert deps.is_django_repository(tmp_path) is False
    write_files(tmp_path, {"zzz/app.py": "from django.conf import settings\n"})
    assert deps.is_django_repository(tmp_path) is True


def test_python_files_are_read_by_their_coding_cookie(tmp_path):
    write_files(tmp_path, {"app.py": "# -*- coding: latin-1 -*-\nimport django\nname = 'Ren\xe9'\n".encode("latin-1")})
    assert deps.is_django_repository(tmp_path) is True


def test_python_file_whose_status_cannot_be_read_is_passed_over(tmp_path, monkeypatch):
    # Below a directory that may be listed but not searched, a file's status
    # cannot be read: asking whether it is a regular file raises.
    write_files(tmp_path, {"locked/app.py": "import django\n", "ok.py": "import os\n"})
    is_file = pathlib.Path.is_file

    def no_search_permission(path):
        if path.parent.name == "locked":
            raise PermissionError(13, "Permission denied", str(path))
        return is_file(path)

    monkeypatch.setattr(pathlib.Path, "is_file", no_search_permission)
    assert deps.is_django_repository(tmp_path) is False


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files without permission")
def test_python_file_without_read_permission_is_passed_over(tmp_path):
    locked = write_files(tmp_path, {"locked.py": "import django\n"}) / "locked.py"
    locked.chmod(0)
    try:
        assert deps.is_django_repository(tmp_path) is False
    finally:
        locked.chmod(0o644)
