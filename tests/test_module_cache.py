"""Several runs in one process: each run reads every module as the files on
disk and its own import path give it, as a fresh process would, and builds
nothing else again (astroid keeps every module it built for the life of the
process)."""
import json
import os
import subprocess
import sys
import textwrap

import pytest
from support import write_files

# Runs the steps given as JSON in one process and prints each step's answer.
STEPS = textwrap.dedent(
    """
    import contextlib, gc, json, os, sys
    import astroid
    from quillon.staticanalysis import checker, transformer

    def on_path(directory, body):
        os.chdir(directory)
        sys.path.insert(0, directory)
        try:
            with contextlib.redirect_stdout(sys.stderr):
                return body()
        finally:
            sys.path.remove(directory)

    def lint(root, files, jobs):
        records = on_path(root, lambda: checker.get_python_messages(root, dict.fromkeys(files), "3.2", jobs=jobs))
        return sorted((m["path"], m["line"], m["message-id"]) for m in records)

    def trees(root):
        gc.collect()
        return sum(1 for node in gc.get_objects()
                   if type(node) is astroid.nodes.Module and isinstance(node.file, str) and node.file.startswith(root))

    def step(kind, *args):
        if kind == "write":
            root, files = args
            for path, text in files.items():
                with open(os.path.join(root, path), "w") as file:
                    file.write(text)
        elif kind == "lint":
            return lint(*args)
        elif kind == "on sys.path":
            sys.path.insert(0, args[0])
        elif kind == "off sys.path":
            sys.path.remove(args[0])
        elif kind == "build":
            astroid.MANAGER.ast_from_module_name(args[0])
        elif kind == "ids":
            cache = astroid.MANAGER.astroid_cache
            return [id(cache[name]) if name in cache else None for name in args[0]]
        elif kind == "trees":
            return trees(args[0])
        elif kind == "check_code":
            cwd, path, text = args
            os.chdir(cwd)
            with contextlib.redirect_stdout(sys.stderr):
                checker.check_code(text, path, None)
        elif kind == "transform":
            root, path, text = args
            return sorted(on_path(root, lambda: transformer.transform_code(text, path, None))[1])

    print(json.dumps([step(*each) for each in json.loads(sys.argv[1])]))
    """
)


def run_steps(*steps):
    """The answers of `steps` run in order in one fresh process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", STEPS, json.dumps(steps)],
                            capture_output=True, text=True, timeout=600, env=env)
    assert result.returncode == 0, result.stderr[-3000:]
    return [freeze(answer) for answer in json.loads(result.stdout)]


def freeze(answer):
    return tuple(map(freeze, answer)) if isinstance(answer, list) else answer


SHOP = {
    "shop/__init__.py": "",
    "shop/models.py": """\
        from django.db import models


        class Owner(models.Model):
            name = models.CharField(max_length=5, null=True)


        class Thing(models.Model):
            owner = models.ForeignKey(Owner, on_delete=models.CASCADE)
        """,
    "shop/views.py": """\
        import json

        from shop.models import Thing


        def owner_id():
            return Thing.objects.get().owner.id
        """,
}
FILES = ["shop/models.py", "shop/views.py"]
FOUND = (("shop/models.py", 5, "C2000"), ("shop/models.py", 9, "C2005"), ("shop/views.py", 7, "C9001"))
# shop/models.py without the nullable name and the foreign key.
PLAIN_MODELS = (
    "from django.db import models\n\n\nclass Owner(models.Model):\n    name = models.CharField(max_length=5)\n\n\n"
    "class Thing(models.Model):\n    owner = models.IntegerField()\n"
)
# A library's package named like the project's, whose Thing is no model.
LIBRARY = {"shop/__init__.py": "", "shop/models.py": "class Thing:\n    owner = None\n"}


@pytest.mark.parametrize("jobs", [1, 4])
def test_a_later_call_reads_the_files_as_they_are_then(tmp_path, jobs):
    """A module changed on disk since an earlier call is read anew (in the
    module itself and in one that imports it), and another project's module
    of the same name does not stand in for this project's."""
    first = str(write_files(tmp_path / "first", SHOP))
    second = str(write_files(tmp_path / "second", {**SHOP, "shop/models.py": PLAIN_MODELS}))
    answers = run_steps(
        ["lint", first, FILES, jobs],
        ["write", first, {"shop/models.py": PLAIN_MODELS}], ["lint", first, FILES, jobs],
        # only the importing module is linted
        ["write", first, {"shop/models.py": textwrap.dedent(SHOP["shop/models.py"])}],
        ["lint", first, ["shop/views.py"], jobs],
        ["lint", second, FILES, jobs],  # another project, its own shop.models
    )
    assert [answer for answer in answers if answer is not None] == [FOUND, (), FOUND[2:], ()]


@pytest.mark.parametrize("change", [False, True], ids=["unchanged", "changed-each-time"])
def test_runs_over_one_project_keep_no_more_of_its_trees_than_one_run(tmp_path, change):
    """The trees that a run replaces go: astroid's per-node caches kept every
    tree of every run alive."""
    root = str(write_files(tmp_path, SHOP))
    steps = []
    for run in range(3):
        if change:
            text = textwrap.dedent(SHOP["shop/models.py"]) + f"# run {run}\n"
            steps.append(["write", root, {"shop/models.py": text}])
        steps += [["lint", root, FILES, 1], ["trees", root]]
    answers = run_steps(*steps)
    lints = [answer for answer in answers if isinstance(answer, tuple)]
    trees = [answer for answer in answers if isinstance(answer, int)]
    assert lints == [FOUND] * 3
    assert trees[1] <= trees[0] and trees[2] <= trees[0], trees


def test_a_later_call_builds_again_nothing_that_it_would_read_alike(tmp_path):
    """A library kept inside the project (a virtual environment in `.venv/`),
    the standard library and the project's own unchanged modules are taken
    from the first call by every later one: from the root, and from `/`,
    where the project's package cannot be imported and is set aside until
    a call from the root finds it again."""
    root = tmp_path / "project"
    library = root / ".venv" / "lib" / "site-packages"
    write_files(root, SHOP)
    write_files(library, {"vendored/__init__.py": "VALUE = 1\n"})
    names = ["vendored", "json", "shop.models", "django.db.models"]
    text = "import json\nimport vendored\n\nUSED = json, vendored\n"  # the in-memory lint infers every name
    answers = run_steps(
        ["on sys.path", str(library)],
        ["lint", str(root), FILES, 1], ["check_code", str(root), "x.py", text], ["ids", names],
        ["lint", str(root), FILES, 1], ["ids", names],
        ["check_code", "/", "x.py", text], ["ids", names],
        ["lint", str(root), FILES, 1], ["ids", names],
    )
    ids = [answers[index] for index in (3, 5, 7, 9)]
    assert None not in ids[0]
    # From `/` the project's package cannot be imported: set aside, not built again.
    set_aside = [None if name == "shop.models" else id_ for name, id_ in zip(names, ids[0])]
    assert ids == [ids[0], ids[0], tuple(set_aside), ids[0]]


@pytest.mark.parametrize("jobs", [1, 4])
@pytest.mark.parametrize(
    "first",
    ["another-root", "library-on-sys-path", "library-gone-from-sys-path", "missing-then-written"],
)
def test_no_module_built_before_stands_in_for_what_this_run_finds(tmp_path, first, jobs):
    """The later run gives what a fresh process gives: another project's
    package of the same name, built below its root or in a library directory
    outside every root, does not stand in for this project's package; one
    that this run's import path cannot find is not imported; and a module
    written since an import failed to find it is found."""
    project, other = str(tmp_path / "project"), str(tmp_path / "other")
    write_files(tmp_path / "project", SHOP)
    # Where the project has no shop package, the library's models are Django's: they would give its findings.
    library = {**SHOP, "shop/views.py": "pass\n"} if first == "library-gone-from-sys-path" else LIBRARY
    write_files(tmp_path / "other", {**library, "shop/views.py": "from shop.models import Thing\n"})
    final = ["lint", project, FILES, jobs]
    if first == "another-root":
        before = [["lint", other, FILES, 1]]
    elif first == "library-on-sys-path":
        before = [["on sys.path", other], ["build", "shop.models"]]
    elif first == "library-gone-from-sys-path":
        # this project has no shop package: the import finds nothing
        os.remove(tmp_path / "project" / "shop" / "models.py")
        final = ["lint", project, ["shop/views.py"], jobs]
        before = [["on sys.path", other], ["build", "shop.models"], ["off sys.path", other]]
    else:
        models = (tmp_path / "project" / "shop" / "models.py").read_text()
        os.remove(tmp_path / "project" / "shop" / "models.py")
        before = [["lint", project, ["shop/views.py"], jobs], ["write", project, {"shop/models.py": models}]]
    *_, later = run_steps(*before, final)
    (fresh,) = run_steps(final)
    assert later == fresh == (() if first == "library-gone-from-sys-path" else FOUND)


def test_a_text_given_to_transform_code_does_not_stand_in_for_its_file(tmp_path):
    root = str(write_files(tmp_path, SHOP))
    plain = "from django.db import models\n\n\nclass Thing(models.Model):\n    owner = models.IntegerField()\n"
    answers = run_steps(["lint", root, FILES, 1], ["transform", root, "shop/models.py", plain], ["lint", root, FILES, 1])
    assert answers == [FOUND, (), FOUND]
