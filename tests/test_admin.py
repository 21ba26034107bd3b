"""Admin placement checker: model-admin classes outside admin modules."""
import textwrap

import pytest

import support
from quillon.staticanalysis.checkers import admin

ADMIN_CLASS = """
from django.contrib import admin

class BookAdmin(admin.ModelAdmin):
    list_display = ["title"]
"""

NOT_ADMIN = """
from django.contrib import admin
from django.db import models

class Book(models.Model):
    pass

class Helper:
    site = admin.site
"""

IN_FUNCTION = """
from django.contrib import admin

def register():
    class BookAdmin(admin.ModelAdmin):
        pass
    return BookAdmin
"""

# An inline admin is a model admin too; a nested admin class is reported
# before the class that holds it, when the walk leaves each.
NESTED = """
from django.contrib import admin

class BookAdmin(admin.ModelAdmin):
    class ChapterInline(admin.TabularInline):
        pass
"""

BOOK = [(4, {"name": "BookAdmin"})]

# (module path below the lint root, source, findings as (line, args)).  The
# module's dotted name comes from the package layout: every directory on the
# way is a package.
CASES = [
    ("shop/models.py", ADMIN_CLASS, BOOK),
    ("shop/admin.py", ADMIN_CLASS, []),
    ("shop/admin/products.py", ADMIN_CLASS, []),
    ("shop/admin/__init__.py", ADMIN_CLASS, []),
    ("shop/administration.py", ADMIN_CLASS, []),
    # ".admin" anywhere in the dotted name, not only as its last part
    ("shop/admin_tools/models.py", ADMIN_CLASS, []),
    # no dot before "admin"
    ("shopadmin.py", ADMIN_CLASS, BOOK),
    ("shopadmin/models.py", ADMIN_CLASS, BOOK),
    # a module named admin outside any package has no ".admin" in its name
    ("admin.py", ADMIN_CLASS, BOOK),
    ("shop/views.py", IN_FUNCTION, [(5, {"name": "BookAdmin"})]),
    ("shop/models.py", NOT_ADMIN, []),
    ("shop/models.py", NESTED, [(5, {"name": "ChapterInline"}), (4, {"name": "BookAdmin"})]),
]


def package_files(path, source):
    """`path` with source, and an empty __init__.py in each directory above it."""
    files = {path: textwrap.dedent(source)}
    parts = path.split("/")[:-1]
    for depth in range(1, len(parts) + 1):
        files.setdefault("/".join(parts[:depth] + ["__init__.py"]), "")
    return files


@pytest.mark.parametrize("path, source, expected", CASES, ids=[f"{case[0]}-{i}" for i, case in enumerate(CASES)])
def test_findings(tmp_path, path, source, expected):
    found = support.lint(tmp_path, package_files(path, source), admin.Checker, target=path)
    assert found == [(path, line, "C5000", args) for line, args in expected]


def test_module_is_taken_per_module(tmp_path):
    # The same admin class in an admin module, then in a models module, then
    # in an admin module again, in one run.
    files = {
        "shop/__init__.py": "",
        "shop/admin.py": ADMIN_CLASS,
        "shop/models.py": ADMIN_CLASS,
        "shop/admin2/__init__.py": "",
        "shop/admin2/more.py": ADMIN_CLASS,
    }
    found = support.lint(tmp_path, files, admin.Checker,
                         target=["shop/admin.py", "shop/models.py", "shop/admin2/more.py"])
    assert found == [("shop/models.py", 4, "C5000", {"name": "BookAdmin"})]


def test_tables():
    assert admin.Codes.C5000 == "C5000"
    assert admin.Checker.name == "admin"
    assert {code: entry[1:] for code, entry in admin.Checker.msgs.items()} == {
        "C5000": ("misplaced-admin-class", "Admin class should be in admin.py"),
    }
    assert admin.Checker.options == ()
