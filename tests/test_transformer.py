"""Fix application: the source fix driver (fix table, noise, reasons, module
names, printing), the project drivers with the guarded in-place writer, and
the differ stand-in, on the sample project."""

import ast
import difflib
import errno
import gc
import os
import pickle
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import types
from pathlib import Path

import astroid
import pytest
import support
from astroid.exceptions import AstroidSyntaxError
from astroid.transforms import TransformVisitor

from quillon.staticanalysis import checker, diff, helpers, meta, suggest, transformer
from quillon.staticanalysis.checkers import settings, sorrel

SETTINGS = "bookshop.settings"

FIXED_ROWS = [
    ("Call", "add_reverse_code"),
    ("Call", "transform_null_to_default_str"),
    ("Call", "transform_redundant_kwargs"),
    ("Call", "transform_add_blank_true"),
    ("Call", "transform_huge_char_field"),
    ("Call", "transform_nullboolean"),
    ("Call", "transform_queryset_length"),
    ("Compare", "transform_queryset_exists_compare"),
    ("UnaryOp", "transform_queryset_exists_naked_unaryop"),
    ("UnaryOp", "transform_queryset_exists_count_unaryop"),
    ("If", "transform_queryset_exists_naked_if"),
    ("If", "transform_queryset_exists_count_if"),
    ("Attribute", "transform_indirect_fk_lookup"),
    ("Call", "transform_reverse_lazy_to_reverse"),
]
SETTINGS_ROWS = [
    ("C4007", "add_security_middlware", "is_missing_security_middleware"),
    ("C4008", "add_xframe_middlware", "is_missing_xframe_middleware"),
    ("C4009", "add_csrf_middlware", "is_missing_csrf_middleware"),
    ("C4010", "add_hsts_seconds", "is_missing_secure_hsts_seconds"),
    ("C4011", "add_hsts_subdomains", "is_missing_secure_hsts_subdomains"),
    ("C4012", "add_secure_content_type_nosniff", "is_missing_secure_content_type_nosniff"),
    ("C4013", "add_secure_ssl_redirect", "is_missing_secure_ssl_redirect"),
    ("C4014", "add_session_cookie_secure", "is_missing_session_cookie_secure"),
    ("C4015", "remove_session_cookie_http_only", "is_session_cookie_http_only_insecure"),
    ("C4016", "add_csrf_cookie_secure", "is_missing_csrf_cookie_secure"),
    ("C4017", "add_hsts_preload", "is_missing_secure_hsts_preload"),
]
ALL_SETTINGS_CODES = [code for code, _, _ in SETTINGS_ROWS]

MODELS = """\
from django.db import models


class Author(models.Model):
    name = models.CharField(max_length=100, null=True)  # legacy
    mentor = models.ForeignKey("self", on_delete=models.CASCADE)
"""


@pytest.fixture
def registrations(monkeypatch):
    """The (node class, fix, predicate) triples the driver registers, in order."""
    found = []

    class RecordingVisitor(TransformVisitor):
        def register_transform(self, node_class, transform, predicate=None):
            found.append((node_class.__name__, transform.__name__, predicate))
            super().register_transform(node_class, transform, predicate)

    monkeypatch.setattr(transformer, "TransformVisitor", RecordingVisitor)
    return found


# --- the fix table -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "noise, silenced",
    [
        ([], []),
        (["C4007"], ["C4007"]),
        (("C4007", "C4010"), ["C4007", "C4010"]),
        ({"C4007", "C4010", "C2000"}, ["C4007", "C4010"]),
        (ALL_SETTINGS_CODES, ALL_SETTINGS_CODES),
    ],
)
def test_fix_table_order_and_noise(registrations, noise, silenced):
    transformer.transform_code("x = 1\n", "app/models.py", SETTINGS, noise)
    expected = FIXED_ROWS + [("Module", fix) for code, fix, _ in SETTINGS_ROWS if code not in silenced]
    assert [row[:2] for row in registrations] == expected


def test_wrapped_predicates_pass_the_child_or_the_module(monkeypatch, registrations):
    asked = []
    monkeypatch.setattr(sorrel, "is_queryset", lambda node: asked.append(("bare", node.as_string())))
    monkeypatch.setattr(sorrel, "is_queryset_count", lambda node: asked.append(("count", node.as_string())))
    monkeypatch.setattr(
        settings, "is_missing_security_middleware", lambda **kwargs: asked.append(("settings", sorted(kwargs)))
    )
    transformer.transform_code("if q:\n    r = not p\n", "app/views.py", SETTINGS)
    assert asked == [("bare", "p"), ("count", "p"), ("bare", "q"), ("count", "q"), ("settings", ["module_node", "settings_modpath"])]


def test_silenced_settings_codes_ask_no_settings_question(monkeypatch):
    def refuse(**kwargs):
        raise AssertionError("a silenced settings predicate was asked")

    for _, _, predicate in SETTINGS_ROWS:
        monkeypatch.setattr(settings, predicate, refuse)
    text, reasons = transformer.transform_code("DEBUG = True\n", "proj/settings.py", "proj.settings", ALL_SETTINGS_CODES)
    assert text == "DEBUG = True\n" and reasons == set()


@pytest.mark.parametrize(
    "filepath, modname",
    [
        ("app/models.py", "app.models"),
        ("src.py/app.py", "src.app"),
        ("/srv/app.py", ".srv.app"),
        ("app\\models.py", "app\\models"),
    ],
)
def test_module_name_from_path(monkeypatch, filepath, modname):
    built = []

    def build_atok(source, **kwargs):
        built.append(kwargs)
        raise LookupError("stop here")

    monkeypatch.setattr(helpers, "build_atok", build_atok)
    with pytest.raises(LookupError):
        transformer.transform_code("x = 1\n", filepath, None)
    assert built == [{"modname": modname, "absolute_path": filepath, "parse_non_code": True}]


@pytest.mark.parametrize("settings_modpath", [None, "mysite.settings"])
def test_settings_fixes_touch_only_the_settings_module(settings_modpath):
    # Without a settings module (a project without manage.py) no module is one.
    fixed, reasons = transformer.transform_code("DEBUG = False\n", "app/models.py", settings_modpath)
    assert fixed == "DEBUG = False\n" and reasons == set()


def test_text_that_does_not_parse_stops_before_lint_and_print(monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("called after a syntax error")

    monkeypatch.setattr(checker, "create_linter", refuse)
    monkeypatch.setattr(suggest, "node_as_string", refuse)
    with pytest.raises(AstroidSyntaxError):
        transformer.transform_code("def broken(:\n", "app/models.py", SETTINGS)


@pytest.mark.parametrize("code", ["DEBUG = False\n", "def broken(:\n"])
@pytest.mark.parametrize("enabled", [True, False])
def test_collection_pauses_for_the_call_and_comes_back_as_the_caller_had_it(monkeypatch, code, enabled):
    during = []
    printer = suggest.node_as_string

    def watching_printer(**kwargs):
        during.append(gc.isenabled())
        return printer(**kwargs)

    monkeypatch.setattr(suggest, "node_as_string", watching_printer)
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        try:
            transformer.transform_code(code, "app/models.py", SETTINGS)
        except AstroidSyntaxError:
            assert "broken" in code
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
    assert during == ([] if "broken" in code else [False])


# --- reasons and printing ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "code, noise, reasons, fixed_line",
    [
        # The fix removes C2000 from the text; the lint of the unchanged text still reports it.
        (MODELS, [], {"C2000", "C2005"}, '    name = models.CharField(max_length=100, default="", blank=True)  # legacy\n'),
        # noise only filters reasons: the fix of row 2 still applies.
        (MODELS, ("C2000",), {"C2005"}, '    name = models.CharField(max_length=100, default="", blank=True)  # legacy\n'),
        # No finding: an empty set and the text as it was.
        ("from django.db import models\n\n\nX = 1  # one\n", [], set(), "X = 1  # one\n"),
    ],
)
def test_reasons_come_from_the_unchanged_text(code, noise, reasons, fixed_line):
    text, found = transformer.transform_code(code, "app/models.py", SETTINGS, noise)
    assert found == reasons
    assert fixed_line in text
    # The finding without a fix (C2005, the foreign key) is left as written.
    assert all(line in text.splitlines() for line in code.splitlines() if "mentor" in line or "import" in line)


PROFILE = """\
from django.db import models


class Profile(models.Model):
    age = models.IntegerField(blank=False, null=True)
    height = models.DecimalField(max_digits=5, decimal_places=2, null=True, blank=False)
    weight = models.IntegerField(null=True, blank=False, db_index=False)
    rank = models.IntegerField(null=True)
"""


def test_a_written_blank_stays_through_every_fix_of_the_call():
    """The redundant-keyword fix and the null-without-blank fix run on one
    call in turn: a nullable field that the author made required in forms
    stays required."""
    text, found = transformer.transform_code(PROFILE, "app/models.py", SETTINGS)
    assert {"C2002", "C2003"} <= found
    assert text.splitlines()[4:] == [
        "    age = models.IntegerField(blank=False, null=True)",
        "    height = models.DecimalField(max_digits=5, decimal_places=2, null=True, blank=False)",
        "    weight = models.IntegerField(null=True, blank=False)",
        "    rank = models.IntegerField(null=True, blank=True)",
    ]


MIGRATION = """\
from django.db import migrations, models


def forwards(apps, schema_editor):
    pass


class Migration(migrations.Migration):
    operations = [
        migrations.CreateModel(
            name="Author",
            fields=[("name", models.CharField(max_length=100, null=True, help_text=""))],
        ),
        migrations.RunPython(forwards),
    ]
"""


def test_fields_of_a_migration_are_left_as_written():
    # The model-field checker judges no field of a migration, and neither do
    # its fixes here: the fields record the schema's history.
    text, reasons = transformer.transform_code(MIGRATION, "app/migrations/0002_names.py", SETTINGS)
    assert reasons == {"C8001"}
    calls = [call.as_string() for call in astroid.parse(text).nodes_of_class(astroid.Call)]
    assert "models.CharField(max_length=100, null=True, help_text='')" in calls
    assert "migrations.RunPython(forwards, migrations.RunPython.noop)" in calls


def changed_original_lines(original, new):
    """Line numbers (from 1) of `original` that `new` does not keep as written."""
    matcher = difflib.SequenceMatcher(None, original.splitlines(), new.splitlines(), autojunk=False)
    changed = set()
    for tag, i1, i2, _, _ in matcher.get_opcodes():
        if tag != "equal":
            changed.update(range(i1 + 1, max(i2, i1 + 1) + 1))
    return changed


# path, codes found, original lines a fix may change
SAMPLE_MODULES = [
    ("catalog/models.py", {"C2000", "C2001", "C2002", "C2003", "C2004", "C2005", "C2006", "C2008", "C2011", "C3000", "C3002", "C3003", "C5000"}, {7, 8, 9, 10, 17, 19}),
    ("catalog/views.py", {"C6002", "C9000", "C9001", "C9002", "C9003"}, {2, 9, 10, 21, 22, 23}),
    ("catalog/urls.py", {"C6001"}, set()),
    ("catalog/migrations/0002_default_shelves.py", {"C8000", "C8001"}, {15}),
    ("bookshop/urls.py", set(), set()),
    ("bookshop/settings.py", set(ALL_SETTINGS_CODES), {19, 21, 22, 25, 35}),
]


@pytest.mark.parametrize("path, codes, may_change", SAMPLE_MODULES, ids=[p for p, _, _ in SAMPLE_MODULES])
def test_transform_code_on_the_sample_project(sample_project, path, codes, may_change):
    code = (sample_project / path).read_text()
    text, reasons = transformer.transform_code(code, path, SETTINGS)
    assert reasons == codes
    ast.parse(text)
    assert changed_original_lines(code, text) <= may_change
    assert (text != code) == bool(may_change)
    # A second pass changes nothing.
    assert transformer.transform_code(text, path, SETTINGS)[0] == text


# --- the project drivers --------------------------------------------------------------------------


def findings(root):
    support.forget_project(root)
    files = {path: None for path in meta.get_files_to_check_in_project(["."], project_root=str(root))}
    return {(m["path"], m["message-id"]) for m in checker.get_messages(str(root), files)}


def test_in_place_on_the_sample_project_fixes_the_findings(sample_project):
    before = findings(sample_project)
    written = transformer.trasform_files_in_place(str(sample_project), None)
    assert sorted(written) == [
        "bookshop/settings.py",
        "catalog/migrations/0002_default_shelves.py",
        "catalog/models.py",
        "catalog/templates/catalog/book_list.html",
        "catalog/views.py",
    ]
    after = findings(sample_project)
    fixed = {"C2000", "C2002", "C2003", "C2006", "C2008", "C2011", "C6002", "C8001", "C9000", "C9001", "C9002", "C9003", "C7001"}
    fixed.update(ALL_SETTINGS_CODES)
    assert after == {finding for finding in before if finding[1] not in fixed}
    assert '{% static "catalog/site.css" %}' in (sample_project / "catalog/templates/catalog/book_list.html").read_text()
    # A second run finds nothing more to write.
    assert transformer.trasform_files_in_place(str(sample_project), None) == []


def test_differ_fixes_only_whitelisted_files_and_works_lazily(sample_project, monkeypatch):
    pairs = diff.get_diff_plaintext(
        project_root=str(sample_project),
        whitelist=["catalog/urls.py", "catalog/templates/catalog/book_list.html", "catalog/views.py", "README.md"],
        settings_modpath=SETTINGS,
        code_style={"line_length": 100},
    )
    asked = []
    monkeypatch.setattr(transformer, "transform_code", lambda *args: asked.append(args[1]) or ("x = 1\n", set()))
    assert asked == []
    assert [path for _, path in pairs] == ["catalog/urls.py", "catalog/templates/catalog/book_list.html", "catalog/views.py"]
    assert asked == ["catalog/urls.py", "catalog/views.py"]


def differ_project(root, monkeypatch):
    """The project at `root`, whose differ yields what the test puts in `pairs`."""
    pairs = []
    calls = []

    def get_diff_plaintext(**kwargs):
        calls.append(kwargs)
        return iter(pairs)

    monkeypatch.setattr(transformer, "diff", types.SimpleNamespace(get_diff_plaintext=get_diff_plaintext))
    return types.SimpleNamespace(root=root, pairs=pairs, calls=calls)


@pytest.fixture
def project(tmp_path, monkeypatch):
    """An empty project whose differ yields what the test puts in `pairs`."""
    root = tmp_path / "project"
    root.mkdir()
    return differ_project(root, monkeypatch)


def test_transform_files_hands_the_project_to_the_differ(project):
    result = transformer.transform_files(str(project.root), ["a.py"])
    assert next(result, "nothing") == "nothing"
    (call,) = project.calls
    assert call == {
        "project_root": str(project.root),
        "whitelist": ["a.py"],
        "settings_modpath": None,  # no manage.py
        "code_style": meta.get_code_style(str(project.root)),
    }


def test_in_place_writes_once_per_path_in_first_order(project):
    for name in ("a.py", "b.py"):
        (project.root / name).write_text("old\n")
    project.pairs += [("b1\n", "b.py"), ("a\n", "a.py"), ("b2\n", "b.py")]
    assert transformer.trasform_files_in_place(str(project.root), None) == ["b.py", "a.py"]
    assert (project.root / "b.py").read_text() == "b2\n" and (project.root / "a.py").read_text() == "a\n"
    project.pairs.clear()
    assert transformer.trasform_files_in_place(str(project.root), None) == []


@pytest.mark.parametrize("where", ["parent", "absolute", "link", "directory", "missing directory", "root"])
def test_in_place_refuses_targets_outside_the_project_before_writing(project, where):
    outside = project.root.parent / "outside.py"
    outside.write_text("outside\n")
    (project.root / "sub").mkdir()
    (project.root / "link.py").symlink_to(outside)
    (project.root / "ok.py").write_text("ok\n")
    path = {
        "parent": "../outside.py",
        "absolute": str(outside),
        "link": "link.py",
        "directory": "sub",
        "missing directory": "nowhere/new.py",
        "root": ".",
    }[where]
    project.pairs += [("changed\n", "ok.py"), ("changed\n", path)]
    with pytest.raises(ValueError, match="refusing to write"):
        transformer.trasform_files_in_place(str(project.root), None)
    assert (project.root / "ok.py").read_text() == "ok\n"
    assert outside.read_text() == "outside\n"


def test_in_place_follows_a_link_that_stays_inside(project):
    (project.root / "real.py").write_text("old\n")
    (project.root / "alias.py").symlink_to(project.root / "real.py")
    project.pairs.append(("new\n", "alias.py"))
    assert transformer.trasform_files_in_place(str(project.root), None) == ["alias.py"]
    assert (project.root / "alias.py").is_symlink() and (project.root / "real.py").read_text() == "new\n"


def test_in_place_keeps_mode_and_newlines_and_writes_utf8(project):
    crlf = project.root / "crlf.py"
    crlf.write_bytes(b"old = 1\r\nx = 2\r\n")
    crlf.chmod(0o750)
    lf = project.root / "lf.py"
    lf.write_bytes(b"old = 1\n")
    project.pairs += [("name = 'caf\u00e9'\nx = 2\n", "crlf.py"), ("y = '\u00e9'\n", "lf.py"), ("new = 1\n", "new.py")]
    transformer.trasform_files_in_place(str(project.root), None)
    assert crlf.read_bytes() == "name = 'caf\u00e9'\r\nx = 2\r\n".encode("utf-8")
    assert stat.S_IMODE(crlf.stat().st_mode) == 0o750
    assert lf.read_bytes() == "y = '\u00e9'\n".encode("utf-8")
    umask = os.umask(0)
    os.umask(umask)
    assert (project.root / "new.py").read_bytes() == b"new = 1\n"
    assert stat.S_IMODE((project.root / "new.py").stat().st_mode) == 0o666 & ~umask


@pytest.mark.parametrize(
    "old, text, written",
    [
        # a differ's text that already holds "\r\n" (or a lone "\r") keeps one line end per line
        (b"a = 1\r\n", "a = 2\r\nb = 3\r\n", b"a = 2\r\nb = 3\r\n"),
        (b"a = 1\r\n", "a = 2\rb = 3\n", b"a = 2\r\nb = 3\r\n"),
        (b"a = 1\n", "a = 2\r\nb = 3\r\n", b"a = 2\nb = 3\n"),
        # mixed line ends: each line the fixes left keeps its own, a changed
        # or new line takes the first line's; a lone "\r" and a missing final
        # line end are kept
        (b"a = 1\nLIMIT = 3\r\nb = 2\n", "a = 9\nLIMIT = 3\nb = 2\n", b"a = 9\nLIMIT = 3\r\nb = 2\n"),
        (b"a = 1\r\nb = 2\nc = 3\r\n", "a = 1\nb = 2\nnew = 0\nc = 4\n", b"a = 1\r\nb = 2\nnew = 0\r\nc = 4\r\n"),
        (b"a = 1\rb = 2\n\r\nc = 3", "a = 1\nb = 2\n\nc = 4", b"a = 1\rb = 2\n\r\nc = 4"),
        (b"a = 1\r\n\nb = 2\nc = 3\n", "a = 1\nc = 3\n", b"a = 1\r\nc = 3\n"),
        (b"x = 1\n\n\r\n\n", "x = 2\n\n\n\n", b"x = 2\n\n\r\n\n"),
    ],
)
def test_in_place_writes_one_line_end_per_line(project, old, text, written):
    (project.root / "a.py").write_bytes(old)
    project.pairs.append((text, "a.py"))
    transformer.trasform_files_in_place(str(project.root), None)
    assert (project.root / "a.py").read_bytes() == written


ROOT_ONLY = pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="only root gives files away")


@ROOT_ONLY
def test_in_place_keeps_owner_and_group(project):
    target = project.root / "a.py"
    target.write_text("old\n")
    os.chown(target, 4321, 4322)
    target.chmod(0o640)
    project.pairs.append(("new\n", "a.py"))
    transformer.trasform_files_in_place(str(project.root), None)
    status = target.stat()
    assert (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == (4321, 4322, 0o640)
    assert target.read_text() == "new\n"


def test_in_place_text_that_cannot_be_encoded_stops_before_any_write(project):
    (project.root / "a.py").write_text("old\n")
    (project.root / "b.py").write_text("old\n")
    # A lone surrogate cannot be written as UTF-8.
    project.pairs += [("new\n", "a.py"), ("x = '\ud800'\n", "b.py")]
    with pytest.raises(UnicodeEncodeError):
        transformer.trasform_files_in_place(str(project.root), None)
    assert (project.root / "a.py").read_text() == "old\n" and (project.root / "b.py").read_text() == "old\n"
    assert sorted(p.name for p in project.root.iterdir()) == ["a.py", "b.py"]


def fail_to_sync(monkeypatch, at):
    """Makes the `at`-th flush of a written file to the disk fail, as a full disk does."""
    real_fsync = os.fsync
    synced = []

    def fsync(descriptor):
        synced.append(descriptor)
        if len(synced) == at:
            raise OSError(errno.ENOSPC, "No space left on device")
        real_fsync(descriptor)

    monkeypatch.setattr(os, "fsync", fsync)


def test_in_place_failed_write_leaves_the_file_as_it_was(project, monkeypatch):
    """A write that fails midway (a full disk) stops the run at that file:
    the files before it are written, it is left as it was, and its
    temporary file is gone."""
    for name in ("a.py", "b.py", "c.py"):
        (project.root / name).write_text("old\n")
    fail_to_sync(monkeypatch, at=2)
    project.pairs += [("new\n", "a.py"), ("new\n", "b.py"), ("new\n", "c.py")]
    with pytest.raises(OSError, match="No space left"):
        transformer.trasform_files_in_place(str(project.root), None)
    assert [(project.root / name).read_text() for name in ("a.py", "b.py", "c.py")] == ["new\n", "old\n", "old\n"]
    assert sorted(p.name for p in project.root.iterdir()) == ["a.py", "b.py", "c.py"]


@ROOT_ONLY
def test_in_place_failed_write_into_the_file_itself_puts_its_bytes_back(project, monkeypatch):
    """Where the text goes into the file itself (the temporary file could
    not take its owner), a write that fails midway leaves the file's own
    bytes, not a file cut short."""
    target = project.root / "a.py"
    old = b"old = 1\r\n" * 50
    target.write_bytes(old)
    os.chown(target, 4321, 4322)

    def refuse(*args):
        raise PermissionError(errno.EPERM, "Operation not permitted")

    monkeypatch.setattr(os, "fchown", refuse)
    fail_to_sync(monkeypatch, at=1)
    project.pairs.append(("new = 2\n", "a.py"))
    with pytest.raises(OSError, match="No space left"):
        transformer.trasform_files_in_place(str(project.root), None)
    assert target.read_bytes() == old
    assert (target.stat().st_uid, target.stat().st_gid) == (4321, 4322)
    assert sorted(p.name for p in project.root.iterdir()) == ["a.py"]


@pytest.mark.parametrize("mode", [0o600, 0o640], ids=["0600", "0640"])
@pytest.mark.parametrize("owner", [None, pytest.param((4321, 4322), marks=ROOT_ONLY)], ids=["own", "another's"])
def test_in_place_text_is_never_more_open_than_the_file(project, monkeypatch, mode, owner):
    """The temporary file is made for its owner alone and takes the file's
    mode before the text goes in; where the file system refuses the change
    of owner in any way, the text goes into the file itself, which keeps
    its owner, group and mode."""
    target = project.root / "settings.py"
    target.write_text("SECRET_KEY = 'old'\n")
    if owner:
        os.chown(target, *owner)
    target.chmod(mode)
    before = target.stat()
    seen = {}
    real_open, real_fdopen = os.open, os.fdopen

    def recording_open(path, flags, mode=0o777, *args, **kwargs):
        if flags & os.O_CREAT:
            seen["created"] = mode
        return real_open(path, flags, mode, *args, **kwargs)

    def recording_fdopen(descriptor, *args, **kwargs):
        seen["before the text"] = os.fstat(descriptor)
        return real_fdopen(descriptor, *args, **kwargs)

    def unsupported(*args):
        raise OSError(errno.EOPNOTSUPP, "Operation not supported")

    monkeypatch.setattr(os, "open", recording_open)
    monkeypatch.setattr(os, "fdopen", recording_fdopen)
    monkeypatch.setattr(os, "fchown", unsupported)
    project.pairs.append(("SECRET_KEY = 'new'\n", "settings.py"))
    assert transformer.trasform_files_in_place(str(project.root), None) == ["settings.py"]
    assert seen["created"] & ~0o600 == 0
    written_to = seen["before the text"]
    assert stat.S_IMODE(written_to.st_mode) == mode
    assert (written_to.st_uid, written_to.st_gid) == (before.st_uid, before.st_gid)
    after = target.stat()
    assert (after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode)) == (before.st_uid, before.st_gid, mode)
    assert (after.st_ino == before.st_ino) is bool(owner)  # written in place where it could not be replaced
    assert target.read_text() == "SECRET_KEY = 'new'\n"
    assert sorted(p.name for p in project.root.iterdir()) == ["settings.py"]


# --- in-place writes by an unprivileged user ---------------------------------------------------

NOBODY = 65534  # the unprivileged user and its group
SECRET = 4000  # a group of another user's


def run_as(uid, gid, groups, function):
    """What `function()` answers in a forked child that runs with these user,
    group and supplementary groups; an exception it raises there is raised
    here.  The child has the parent's modules (the interpreter's own files
    may be out of the user's reach)."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child ends here whatever happens
        try:
            os.close(read_end)
            try:
                os.setgroups(groups)
                os.setgid(gid)
                os.setuid(uid)
                answer = (True, function())
            except Exception as error:  # handed to the parent
                answer = (False, error)
            try:
                data = pickle.dumps(answer)
            except Exception:
                data = pickle.dumps((False, RuntimeError(repr(answer[1]))))
            with os.fdopen(write_end, "wb") as pipe:
                pipe.write(data)
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        data = pipe.read()
    assert os.waitpid(pid, 0)[1] == 0 and data
    done, value = pickle.loads(data)
    if not done:
        raise value
    return value


@pytest.fixture
def shared_project(monkeypatch):
    """`project` in a directory that every user may reach (pytest's own
    temporary directories are for root alone); the project root belongs to
    the unprivileged user, and holds `ok.py` of its own and a directory
    `sub`."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("running as another user needs root")
    base = Path(tempfile.mkdtemp(prefix="quillon-test-"))
    try:
        base.chmod(0o755)
        root = base / "project"
        (root / "sub").mkdir(parents=True)
        (root / "ok.py").write_text("old\n")
        for path in (root, root / "sub", root / "ok.py"):
            os.chown(path, NOBODY, NOBODY)
        yield differ_project(root, monkeypatch)
    finally:
        shutil.rmtree(base)


def snapshot(directory):
    """Every file below `directory`: its bytes, mode, owner, group and inode."""
    return {
        path.relative_to(directory).as_posix(): (path.read_bytes(), stat.S_IMODE(status.st_mode), status.st_uid, status.st_gid, status.st_ino)
        for path in sorted(directory.rglob("*"))
        if path.is_file() and (status := path.stat())
    }


# (owner and group of sub/a.py, or None for no file; its mode; owner and group of sub/; the supplementary groups)
REFUSED = {
    "own read-only file": ((NOBODY, NOBODY), 0o444, (NOBODY, NOBODY), []),
    "root's file": ((0, 0), 0o644, (NOBODY, NOBODY), []),
    "group may only read": ((0, SECRET), 0o640, (NOBODY, NOBODY), [SECRET]),
    "not in the writing group": ((0, SECRET), 0o660, (NOBODY, NOBODY), []),
    "read-only directory": ((NOBODY, NOBODY), 0o644, (0, 0), []),
    "new file in a read-only directory": (None, None, (0, 0), []),
}


@pytest.mark.parametrize("owner, mode, directory, groups", REFUSED.values(), ids=REFUSED)
def test_in_place_refuses_a_file_the_user_may_not_write(shared_project, owner, mode, directory, groups):
    """No file is written where one of them may not be: PermissionError names
    the file, and every file stays as it was (`ok.py`, first in the order,
    included)."""
    target = shared_project.root / "sub/a.py"
    if owner:
        target.write_bytes(b"old = 1\r\n")
        os.chown(target, *owner)
        target.chmod(mode)
    os.chown(target.parent, *directory)
    shared_project.pairs += [("new\n", "ok.py"), ("new = 1\n", "sub/a.py")]
    before = snapshot(shared_project.root)
    with pytest.raises(PermissionError) as raised:
        run_as(NOBODY, NOBODY, groups, lambda: transformer.trasform_files_in_place(str(shared_project.root), None))
    assert os.fspath(raised.value.filename) == str(target)
    assert snapshot(shared_project.root) == before


def test_in_place_directory_found_read_only_while_writing_names_the_file(shared_project, monkeypatch):
    """A directory that turns out read-only only when the temporary file is
    made: the error names the file to be written, and the run stops there."""
    target = shared_project.root / "sub/a.py"
    target.write_text("old\n")
    os.chown(target, NOBODY, NOBODY)
    os.chown(target.parent, 0, 0)
    monkeypatch.setattr(os, "access", lambda *args, **kwargs: True)
    shared_project.pairs += [("new\n", "ok.py"), ("new\n", "sub/a.py")]
    with pytest.raises(PermissionError, match="making a temporary file beside it") as raised:
        run_as(NOBODY, NOBODY, [], lambda: transformer.trasform_files_in_place(str(shared_project.root), None))
    assert os.fspath(raised.value.filename) == str(target)
    assert (shared_project.root / "ok.py").read_text() == "new\n" and target.read_text() == "old\n"


# (owner and group of sub/a.py, its mode, the supplementary groups, whether the file is replaced or written in place)
WRITTEN = {
    "own file": ((NOBODY, NOBODY), 0o640, [], "replaced"),
    "own file, a group of its own": ((NOBODY, SECRET), 0o2640, [SECRET], "replaced"),
    "own file, another group": ((NOBODY, SECRET), 0o640, [], "in place"),
    "root's file, a writing group of its own": ((0, SECRET), 0o660, [SECRET], "in place"),
}


@pytest.mark.parametrize("owner, mode, groups, how", WRITTEN.values(), ids=WRITTEN)
def test_in_place_keeps_owner_group_and_mode_for_a_user(shared_project, owner, mode, groups, how):
    """A file the user may write is written and keeps its owner, group, mode
    and line ends: replaced where the temporary file can take them all,
    written into itself where it cannot (so the user's own group never gets
    the group's access to another group's file)."""
    target = shared_project.root / "sub/a.py"
    target.write_bytes(b"old = 1\r\n")
    os.chown(target, *owner)
    target.chmod(mode)
    before = target.stat()
    shared_project.pairs.append(("new = 1\nx = '\u00e9'\n", "sub/a.py"))
    written = run_as(NOBODY, NOBODY, groups, lambda: transformer.trasform_files_in_place(str(shared_project.root), None))
    assert written == ["sub/a.py"]
    after = target.stat()
    assert (after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode)) == (*owner, mode)
    assert target.read_bytes() == "new = 1\r\nx = '\u00e9'\r\n".encode("utf-8")
    assert (after.st_ino == before.st_ino) is (how == "in place")
    assert sorted(p.name for p in target.parent.iterdir()) == ["a.py"]


def acl(*entries):
    """The bytes of an access control list: (tag, permissions, id) entries."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


ANY = 0xFFFFFFFF
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
# the owner may read and write, user 4321 and the group may read
READER_ACL = acl((USER_OBJ, 6, ANY), (USER, 4, 4321), (GROUP_OBJ, 4, ANY), (MASK, 4, ANY), (OTHER, 0, ANY))


@pytest.mark.parametrize("where", ["directory default", "file"])
def test_in_place_keeps_who_may_read_the_file(project, where):
    """A directory's default access control list reaches a new file: the
    temporary file would let user 4321 read a file that it could not read,
    so the text goes into the file itself.  A file's own list is kept."""
    target = project.root / "a.py"
    target.write_text("old\n")
    target.chmod(0o640)
    try:
        if where == "file":
            os.setxattr(target, "system.posix_acl_access", READER_ACL)
        else:
            os.setxattr(project.root, "system.posix_acl_default", READER_ACL)
    except OSError as error:
        pytest.skip(f"no access control lists here: {error}")
    before = target.stat()
    project.pairs.append(("new\n", "a.py"))
    assert transformer.trasform_files_in_place(str(project.root), None) == ["a.py"]
    assert target.read_text() == "new\n" and target.stat().st_ino == before.st_ino
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    if where == "file":
        assert os.getxattr(target, "system.posix_acl_access") == READER_ACL
    else:
        with pytest.raises(OSError) as raised:
            os.getxattr(target, "system.posix_acl_access")
        assert raised.value.errno == errno.ENODATA
    assert sorted(p.name for p in project.root.iterdir()) == ["a.py"]


# --- texts as files hold them, new imports, split settings ----------------------------------------

BOM = "\ufeff"
FLAG_MODELS = "from django.db import models\n\n\nclass Flag(models.Model):\n    on = models.NullBooleanField()"
FLAG_FIXED = "from django.db import models\n\n\nclass Flag(models.Model):\n    on = models.BooleanField(null=True)"
LAZY_VIEWS = """\
from __future__ import annotations
import os
from django.urls.base import reverse_lazy


def view(request):
    return redirect(reverse_lazy("home"))
"""


@pytest.mark.parametrize(
    "code, path, expected, reasons",
    [
        # a text without a final line break is fixed like any other, and keeps it so
        (FLAG_MODELS, "app/models.py", FLAG_FIXED, {"C2008"}),
        # a byte-order mark is no code: the text is fixed and linted without it, and keeps it
        (BOM + FLAG_MODELS + "\n", "app/models.py", BOM + FLAG_FIXED + "\n", {"C2008"}),
        (BOM + FLAG_MODELS, "app/models.py", BOM + FLAG_FIXED, {"C2008"}),
        # the URL fix's new import joins the imports
        (
            LAZY_VIEWS,
            "app/views.py",
            LAZY_VIEWS.replace("import os\n", "from django.urls import reverse\nimport os\n").replace(
                "reverse_lazy(", "reverse("
            ),
            {"C6002"},
        ),
    ],
    ids=["no final line break", "byte-order mark", "both", "new import"],
)
def test_transform_code_on_texts_as_files_hold_them(code, path, expected, reasons):
    text, found = transformer.transform_code(code, path, SETTINGS)
    assert (text, found) == (expected, reasons)
    assert transformer.transform_code(text, path, SETTINGS)[0] == text


SPLIT_PROJECT = {
    "manage.py": 'import os\n\nos.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")\n',
    "shop/__init__.py": "",
    "shop/base.py": "SECRET_KEY = 'x'\nINSTALLED_APPS = ['catalog']\n",
    "shop/settings.py": "from .base import *\n\ntry:\n    from .local import *\nexcept ImportError:\n    pass\n",
    "shop/local.py": "SECURE_SSL_REDIRECT = False\n",
    "catalog/__init__.py": "",
    # no final line break; the bare new name is the forms field
    "catalog/models.py": (
        "from django.db import models\nfrom django.forms import BooleanField\n"
        "from django.db.models import NullBooleanField\n\n\nclass Flag(models.Model):\n    on = NullBooleanField()"
    ),
    "catalog/notes.py": BOM + "from django.db import models\n\n\nclass Note(models.Model):\n    body = models.CharField(max_length=4000)\n",
}

SPLIT_PROBE = """
import django
django.setup()
from django.conf import settings
from catalog.models import Flag
from catalog.notes import Note
on, body = Flag._meta.get_field("on"), Note._meta.get_field("body")
print(type(on).__module__, type(on).__name__, on.null, type(body).__name__,
      settings.SESSION_COOKIE_SECURE, settings.SECURE_SSL_REDIRECT)
"""


@pytest.fixture
def split_project(tmp_path, monkeypatch):
    """A small project whose settings module holds only star imports, with
    a models module without a final line break and one with a byte-order
    mark."""
    root = tmp_path / "split"
    for path, text in SPLIT_PROJECT.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text, encoding="utf-8")
    monkeypatch.chdir(root)
    monkeypatch.syspath_prepend(str(root))
    yield root
    support.forget_project(root)


def test_in_place_on_a_split_settings_project(split_project):
    written = transformer.trasform_files_in_place(str(split_project), None)
    assert sorted(written) == ["catalog/models.py", "catalog/notes.py", "shop/settings.py"]
    models_text = (split_project / "catalog/models.py").read_text()
    assert models_text == SPLIT_PROJECT["catalog/models.py"].replace("NullBooleanField()", "models.BooleanField(null=True)")
    notes = (split_project / "catalog/notes.py").read_bytes()
    assert notes.startswith(b"\xef\xbb\xbf") and b"body = models.TextField()\n" in notes
    settings_text = (split_project / "shop/settings.py").read_text()
    assert settings_text.startswith("from .base import *\n\nSECURE_HSTS_SECONDS = 3600\n")
    assert settings_text.endswith("SECURE_HSTS_PRELOAD = True\n\ntry:\n    from .local import *\nexcept ImportError:\n    pass\n")
    assert transformer.trasform_files_in_place(str(split_project), None) == []

    # Django reads the fixed project: model fields, new settings, local overrides
    env = dict(os.environ, DJANGO_SETTINGS_MODULE="shop.settings", PYTHONPATH=os.pathsep.join(sys.path))
    probe = subprocess.run([sys.executable, "-c", SPLIT_PROBE], cwd=split_project, env=env, capture_output=True, text=True)
    assert probe.stdout.split() == ["django.db.models.fields", "BooleanField", "True", "TextField", "True", "False"], probe.stderr


def test_in_place_keeps_the_line_ends_of_a_file_that_mixes_them(tmp_path, monkeypatch):
    """The differ reads a file as text; the fixed file keeps each untouched
    line's own end, the fixed line taking the first line's."""
    root = tmp_path / "mixed"
    (root / "app").mkdir(parents=True)
    (root / "app/__init__.py").write_text("")
    models = root / "app/models.py"
    old = (
        b"from django.db import models\n\nLIMIT = 3\r\n\r\n\nclass Flag(models.Model):\n"
        b"    on = models.NullBooleanField()\r\n    # kept\r\n"
    )
    models.write_bytes(old)
    monkeypatch.chdir(root)
    try:
        assert transformer.trasform_files_in_place(str(root), ["app/models.py"]) == ["app/models.py"]
    finally:
        support.forget_project(root)
    assert models.read_bytes() == old.replace(b"NullBooleanField()\r\n", b"BooleanField(null=True)\n")


LEDGER = '''

from django.db.models import CharField, NullBooleanField  # noqa: E402


def new_key():
    return "generated"


class Ledger(models.Model):
    secret = CharField(max_length=64, null=True, default=new_key)
    memo = CharField(max_length=1000)
    settled = NullBooleanField()
'''

LOCAL_OVERRIDES = '''
# Local overrides
try:
    from .local_settings import *  # noqa
except ImportError:
    pass
'''

PROBE = '''
import django
django.setup()
from django.conf import settings
from catalog.models import Ledger, new_key
fields = {field.name: field for field in Ledger._meta.get_fields()}
print(fields["secret"].default is new_key, fields["secret"].null, type(fields["memo"]).__name__,
      type(fields["settled"]).__name__, fields["settled"].null, settings.SECURE_SSL_REDIRECT,
      settings.SESSION_COOKIE_SECURE)
'''


def test_fixed_project_still_runs_and_keeps_what_the_user_wrote(sample_project):
    """Django's own checks pass on the fixed project; a default written by the
    user stays; renamed fields are imported; local settings still override
    the settings the fixes add."""
    env = dict(os.environ, DJANGO_SETTINGS_MODULE="bookshop.settings", PYTHONPATH=os.pathsep.join(sys.path))

    def run(*args):
        return subprocess.run([sys.executable, *args], cwd=sample_project, env=env, capture_output=True, text=True)

    def check_errors():
        """Django's system-check errors: (object, code)."""
        return set(re.findall(r"^(\S+): \((\w+\.E\d+)\)", run("manage.py", "check").stderr, re.M))

    models_py, settings_py = sample_project / "catalog/models.py", sample_project / "bookshop/settings.py"
    models_py.write_text(models_py.read_text() + LEDGER)
    settings_py.write_text(settings_py.read_text() + LOCAL_OVERRIDES)
    (sample_project / "bookshop/local_settings.py").write_text("SECURE_SSL_REDIRECT = False\n")
    errors = check_errors()
    transformer.trasform_files_in_place(str(sample_project), ["catalog/models.py", "bookshop/settings.py"])

    models_text, settings_text = models_py.read_text(), settings_py.read_text()
    imported = [node for node in ast.parse(models_text).body if isinstance(node, ast.ImportFrom)][-1]
    assert [alias.name for alias in imported.names] == ["BooleanField", "CharField", "NullBooleanField", "TextField"]
    assert "# noqa: E402" in models_text
    assert "secret = CharField(max_length=64, default=new_key, blank=True)" in models_text
    # the new settings stand apart from the code above, ahead of the overrides and their comment
    assert settings_text.endswith("SECURE_HSTS_PRELOAD = True\n" + LOCAL_OVERRIDES)
    assert '\n\nSECURE_HSTS_SECONDS = 3600\n' in settings_text

    # the removed NullBooleanField's errors go, and no new error comes
    assert ("catalog.Ledger.settled", "fields.E903") in errors
    assert check_errors() == {error for error in errors if error[1] != "fields.E903"}
    probe = run("-c", PROBE)
    assert probe.stdout.split() == ["True", "False", "TextField", "BooleanField", "True", "False", "True"], probe.stderr
