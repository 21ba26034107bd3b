"""A module's records and fixes are its own: the same whether it is analysed
alone, after any other module, in any order or at any jobs count.  Each case
runs in a fresh interpreter, since what astroid builds lasts as long as the
process."""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from support import write_files

SHOP = {
    "shop/__init__.py": "",
    "shop/models.py": """
        from django.db import models


        class Region(models.Model):
            code = models.CharField(max_length=8)


        class Channel(models.Model):
            region = models.ForeignKey(Region, on_delete=models.CASCADE)


        class Order(models.Model):
            channel = models.ForeignKey(Channel, on_delete=models.CASCADE)
        """,
    # Assigns to the field of an instance: astroid records the assignment on
    # the Order class node that every module shares.
    "shop/copying.py": """
        from .models import Order


        def duplicate(source):
            twin = Order()
            twin.channel = source.channel
            return twin
        """,
    "shop/report.py": """
        from .models import Channel, Order


        def first_channel_id():
            order = Order.objects.first()
            return order.channel.id


        def first_region_pk():
            channel = Channel.objects.first()
            return channel.region.pk
        """,
}

SHOP = {path: textwrap.dedent(text).lstrip() for path, text in SHOP.items()}
FIXED_REPORT = SHOP["shop/report.py"].replace("channel.id", "channel_id").replace("region.pk", "region_id")

SCRIPT = """
import json, os, sys
root, built, steps = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
os.chdir(root)
sys.path.insert(0, root)
import astroid
from quillon.staticanalysis import checker, transformer
if built:
    astroid.MANAGER.ast_from_module_name(built)
answer = None
for kind, files, jobs in steps:
    if kind == "lint":
        records = checker.get_messages(root, dict.fromkeys(files), jobs=jobs)
        answer = sorted(r["line"] for r in records if r["path"] == "shop/report.py" and r["message-id"] == "C9001")
    else:
        answer = {path: text for text, path in transformer.transform_files(root, files)}.get("shop/report.py")
print(json.dumps(answer))
"""


def run(root, steps, built=""):
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", SCRIPT, str(root), built, json.dumps(steps)],
                            capture_output=True, text=True, timeout=600, cwd=root,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.returncode == 0, result.stderr[-3000:]
    return json.loads(result.stdout.strip().splitlines()[-1])


BOTH = ["shop/copying.py", "shop/report.py"]


@pytest.mark.parametrize(
    "steps, built",
    [
        ([("lint", ["shop/report.py"], 0)], ""),
        ([("lint", BOTH, 0)], ""),
        ([("lint", BOTH[::-1], 0)], ""),
        ([("lint", ["shop/copying.py"], 0), ("lint", ["shop/report.py"], 0)], ""),
        ([("lint", ["shop/report.py"], 0)], "shop.copying"),
        ([("lint", BOTH, 4)], ""),
    ],
    ids=["alone", "after-copying", "before-copying", "copying-in-an-earlier-call", "copying-only-built", "jobs-4"],
)
def test_a_foreign_key_read_through_an_instance_is_reported_whatever_else_was_built(tmp_path, steps, built):
    write_files(tmp_path, SHOP)
    assert run(tmp_path, steps, built) == [6, 11]


@pytest.mark.parametrize(
    "steps, built",
    [
        ([("fix", ["shop/report.py"], 0)], ""),
        ([("fix", BOTH, 0)], ""),
        ([("lint", ["shop/copying.py"], 0), ("fix", ["shop/report.py"], 0)], ""),
        ([("fix", ["shop/report.py"], 0)], "shop.copying"),
    ],
    ids=["alone", "after-copying", "after-a-lint-of-copying", "copying-only-built"],
)
def test_the_fix_drivers_rewrite_the_foreign_key_whatever_else_was_built(tmp_path, steps, built):
    write_files(tmp_path, SHOP)
    assert run(tmp_path, steps, built) == FIXED_REPORT


# --- what one module assigns to another's objects ------------------------------------------
#
# Each project has a module that reads (`app/use.py`) and one that assigns to
# attributes of objects the reader also reaches (`app/other.py`).  The
# reader's records must be the same in every order: alone, after the other
# module, before it, after it in an earlier call, and at four jobs.

DOORS_MODELS = """
from django.db import models


class Country(models.Model):
    code = models.CharField(max_length=2)


class Region(models.Model):
    country = models.ForeignKey(Country, on_delete=models.CASCADE)


class Channel(models.Model):
    region = models.ForeignKey(Region, on_delete=models.CASCADE)


class Order(models.Model):
    channel = models.ForeignKey(Channel, on_delete=models.CASCADE)


class Owner(models.Model):
    name = models.CharField(max_length=9)


class Base(models.Model):
    owner = models.ForeignKey(Owner, on_delete=models.CASCADE)

    class Meta:
        abstract = True


class Book(Base):
    pass
"""

DOORS = {
    # A field declared on an abstract parent, set on the child class elsewhere.
    "parent-field": {
        "app/other.py": """
            from app.models import Book

            Book.owner = None
            """,
        "app/use.py": """
            from app.models import Book


            def f():
                return Book.objects.get().owner.id
            """,
    },
    # The other module reaches Django's own ForeignKey class through a field.
    "field-class": {
        "app/other.py": """
            from app.models import Order, Region


            def test_region():
                order = Order()
                order.channel.region = Region()
            """,
        "app/use.py": """
            from app.models import Order


            def f():
                return Order.objects.first().channel.region.country.id
            """,
    },
    # Attributes nobody declares: on a plain helper class, and a reverse
    # manager on a model.
    "undeclared": {
        "app/helpers.py": """
            class Holder:
                pass
            """,
        "app/other.py": """
            from app.helpers import Holder
            from app.models import Book, Owner


            def fill():
                holder = Holder()
                holder.book = Book.objects.get()
                owner = Owner()
                owner.book_set = Book.objects.filter()
            """,
        "app/use.py": """
            from app.helpers import Holder
            from app.models import Owner


            def f():
                holder = Holder()
                return holder.book.owner.id


            def g():
                owner = Owner.objects.get()
                return len(owner.book_set)
            """,
    },
    # A module's own assignment is read; the other module's, to the same
    # object, is not.
    "own-module": {
        "app/other.py": """
            from app.use import holder

            holder.book = None
            """,
        "app/use.py": """
            from app.models import Book


            class Holder:
                pass


            holder = Holder()
            holder.book = Book.objects.get()


            def f():
                return holder.book.owner.id
            """,
    },
}

USE, OTHER = "app/use.py", "app/other.py"
ORDERS = {
    "alone": [([USE], 0)],
    "after-other": [([OTHER, USE], 0)],
    "before-other": [([USE, OTHER], 0)],
    "other-in-an-earlier-call": [([OTHER], 0), ([USE], 0)],
    "jobs-4": [([OTHER, USE], 4)],
}

# One interpreter per project, which builds Django's own modules once; each
# order runs in a fork of it, which has built nothing of the project.
FORKED_SCRIPT = """
import json, os, sys
root, use, orders = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
os.chdir(root)
sys.path.insert(0, root)
import astroid
from quillon.staticanalysis import checker
astroid.MANAGER.ast_from_module_name("django.db.models")
answers = {}
for name, steps in orders.items():
    answer_file = os.path.join(root, "answer.json")
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            for files, jobs in steps:
                records = checker.get_messages(root, dict.fromkeys(files), jobs=jobs)
            answer = sorted([r["line"], r["message-id"]] for r in records if r["path"] == use)
            with open(answer_file, "w") as file:
                json.dump(answer, file)
            status = 0
        finally:
            os._exit(status)
    _, status = os.waitpid(pid, 0)
    answers[name] = json.load(open(answer_file)) if status == 0 else "failed"
print(json.dumps(answers))
"""


@pytest.mark.parametrize(
    "door, expected",
    [
        ("parent-field", [[6, "C9001"]]),
        ("field-class", []),
        ("undeclared", []),
        ("own-module", [[14, "C9001"]]),
    ],
)
def test_a_module_reads_the_same_whatever_another_module_assigns_and_whenever(tmp_path, door, expected):
    write_files(tmp_path, {"app/__init__.py": "", "app/models.py": DOORS_MODELS, **DOORS[door]})
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", FORKED_SCRIPT, str(tmp_path), USE,
                             json.dumps(ORDERS)], capture_output=True, text=True, timeout=600, cwd=tmp_path,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.returncode == 0, result.stderr[-3000:]
    assert json.loads(result.stdout.strip().splitlines()[-1]) == dict.fromkeys(ORDERS, expected)


# --- one import path for a run, the project root first -------------------------------------
#
# Two package directories hold a package `shop`: the root, and tests/ (which
# has no __init__.py).  The project runs with the root first on its import
# path, where `from shop.models import Thing` finds the root's package.

TWO_SHOPS = {
    "shop/__init__.py": "",
    "shop/models.py": SHOP["shop/models.py"],
    "shop/report.py": """
        from shop.models import Channel


        def region_id():
            return Channel.objects.get().region.id
        """,
    "tests/shop/__init__.py": "",
    "tests/shop/test_report.py": """
        def test_nothing():
            assert True
        """,
}


def seeds_listing_each_first(texts):
    """For each of `texts`, a hash seed under which a set of them (made in
    this order) lists it first, as pylint's set of package directories."""
    seeds = {}
    for seed in range(200):
        first = subprocess.run([sys.executable, "-c", "import sys; print(next(iter(set(sys.argv[1:]))))", *texts],
                               capture_output=True, text=True, env=dict(os.environ, PYTHONHASHSEED=str(seed)))
        seeds.setdefault(first.stdout.strip(), seed)
        if len(seeds) == len(texts):
            return [seeds[text] for text in texts]
    raise AssertionError(f"no seed lists each of {texts} first")


@pytest.mark.parametrize("jobs", [1, 4])
def test_an_absolute_import_finds_the_package_at_the_root_under_every_hash_seed(tmp_path, monkeypatch, jobs):
    write_files(tmp_path, TWO_SHOPS)
    root = os.path.realpath(tmp_path)
    for seed in seeds_listing_each_first([root, os.path.join(root, "tests")]):
        monkeypatch.setenv("PYTHONHASHSEED", str(seed))
        assert run(tmp_path, [("lint", ["shop/report.py", "tests/shop/test_report.py"], jobs)]) == [6], seed


# --- the tool that compares each module alone with the whole run ---------------------------

TOOLS = str(Path(__file__).parent.parent / "tools")


def test_a_child_that_cannot_write_its_answer_ends_there(tmp_path):
    """The child of b.py cannot write its answer: it ends at once, without
    running the parent's cleanup (which would remove the directory that the
    other children write their answers to) or going on in the parent's loop."""
    script = textwrap.dedent("""
        import builtins, json, sys, time
        sys.path.insert(0, sys.argv[1])
        import determinism

        def lint(root, files, jobs):
            if files[0] != "b.py":
                time.sleep(0.5)  # b.py's child fails first
            return {files[0]: ["record of " + files[0]]}

        def opening(path, mode="r", **kwargs):
            if mode == "w" and path.endswith("/1.json"):  # b.py's answer
                raise OSError(28, "No space left on device")
            return builtins.open(path, mode, **kwargs)

        determinism.lint, determinism.open = lint, opening
        answers = determinism.alone(sys.argv[2], ["a.py", "b.py", "c.py"], "lint", 3)
        with builtins.open(sys.argv[3], "a") as log:
            log.write(json.dumps(answers, sort_keys=True) + "\\n")
    """)
    log = tmp_path / "answers.log"
    result = subprocess.run([sys.executable, "-c", script, TOOLS, str(tmp_path), str(log)], capture_output=True,
                            text=True, timeout=120, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.returncode == 0, result.stderr[-2000:]
    assert [json.loads(line) for line in log.read_text().splitlines()] == [{
        "a.py": {"answer": ["record of a.py"]},
        "b.py": {"error": "the child ended without an answer"},
        "c.py": {"answer": ["record of c.py"]},
    }]


def test_a_whole_run_takes_the_standard_modules_over_the_projects_own(tmp_path):
    """A project with a top-level `secrets` package (netbox keeps one): the
    engine, and black with it, still imports the standard library's."""
    root = write_files(tmp_path / "project", {
        "secrets/__init__.py": "",
        "shop/__init__.py": "",
        "shop/models.py": """
            from django.db import models


            class Shop(models.Model):
                name = models.CharField(max_length=8, null=True)
            """,
    })
    output = tmp_path / "answer.json"
    result = subprocess.run([sys.executable, str(Path(TOOLS) / "determinism.py"), "--whole", "lint", "1", str(root),
                             str(output), "scan"], capture_output=True, text=True, timeout=300, cwd=tmp_path,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.returncode == 0, result.stderr[-3000:]
    answer = json.loads(output.read_text())
    assert [json.loads(key)[3] for key in answer["shop/models.py"]] == ["C2000"]


def test_the_summary_counts_each_differing_module_once(monkeypatch, capsys):
    """b.py differs in every comparison, c.py only when the files come in the
    scan's order, a.py raises alone: three modules, one line."""
    monkeypatch.syspath_prepend(TOOLS)
    import determinism

    records = {"a.py": ["a1"], "b.py": ["b1"], "c.py": ["c1"], "x.html": []}
    runs = {
        (1, "sorted"): records,
        (4, "sorted"): {**records, "b.py": []},
        (1, "scan"): {**records, "b.py": [], "c.py": []},
        (1, "reversed"): {**records, "b.py": ["b2"]},
    }
    asked = []

    def whole_in_fresh_process(root, what, jobs, order="sorted"):
        asked.append((jobs, order))
        return runs[jobs, order], 0.0

    def alone(root, paths, what, workers):
        return {"a.py": {"error": "Traceback"}, "b.py": {"answer": []}, "c.py": {"answer": ["c1"]},
                "x.html": {"answer": []}}

    monkeypatch.setattr(determinism, "whole_in_fresh_process", whole_in_fresh_process)
    monkeypatch.setattr(determinism, "alone", alone)
    assert determinism.compare("/app", "lint", 2, reverse=True) == 3
    assert sorted(asked) == sorted(runs)
    summary = capsys.readouterr().out.splitlines()[-1]
    assert summary.startswith("/app: lint: 4 modules, 3 records, 2 differ "
                              "(jobs 4 1, scan order 2, reversed 1, alone 1), 1 raised;")
