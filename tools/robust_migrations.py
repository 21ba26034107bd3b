"""Lints the migration modules of real Django applications with the migration
checker alone, through a real pylint linter, and counts what happens: files
linted, how many of them are migration modules, findings by code, files that
do not parse, and crashes (pylint's fatal F messages, which is how it reports
an error raised by a checker, and errors raised out of the lint itself).  Not
a test.

Each directory argument is walked for the .py files of `migrations` packages
(their `__init__.py` aside), which one linter lints; pylint names each module
from the packages above it, so relative imports of the app's models resolve.
With --fix, every file is also fixed through the C8001 fix and the printed
result must parse; fixed calls are counted.  Exits 1 when anything crashed.

    PYTHONPATH=src .venv/bin/python tools/robust_migrations.py [--fix] DIR [DIR ...]
"""

import os
import sys

import astroid

import robustness
from quillon.staticanalysis import helpers
from quillon.staticanalysis.checkers import migrations


def migration_files(directory):
    return [
        path for path in robustness.python_files(directory)
        if os.path.basename(os.path.dirname(path)) == "migrations" and os.path.basename(path) != "__init__.py"
    ]


def module_name(path):
    """The dotted name of the module at `path` from the packages above it, and
    the directory that holds the top package."""
    parts = [os.path.splitext(os.path.basename(path))[0]]
    directory = os.path.dirname(os.path.abspath(path))
    while os.path.exists(os.path.join(directory, "__init__.py")):
        parts.insert(0, os.path.basename(directory))
        directory = os.path.dirname(directory)
    return ".".join(parts), directory


def fix(path):
    """(is a migration, calls fixed) for one file, through the fix driver's
    tree builder (named as the linter names the module, so that relative
    imports resolve) and the module's visitor; the fixed text must parse."""
    with open(path, encoding="utf-8") as handle:
        source = handle.read()
    modname, top = module_name(path)
    sys.path.insert(0, top)
    try:
        tree = helpers.build_atok(source, modname=modname, absolute_path=os.path.abspath(path)).tree
    finally:
        sys.path.remove(top)
    is_migration = bool(helpers.is_migration_file(tree))
    before = tree.as_string()
    migrations.build_transformer_visitor(["C8001"]).visit(tree)
    after = tree.as_string()
    astroid.parse(after)
    return is_migration, after.count(".RunPython.noop") - before.count(".RunPython.noop")


def main(arguments):
    with_fix = "--fix" in arguments
    directories = [a for a in arguments if a != "--fix"]
    if not directories:
        return robustness.usage(__doc__)
    run = robustness.Run([migrations.Checker])
    for directory in directories:
        paths = migration_files(directory)
        if not paths:
            continue
        result = run.lint(directory, paths)
        fixed = recognised = 0
        if with_fix:
            for is_migration, count in run.fix_each(paths, fix):
                recognised += is_migration
                fixed += count
        run.totals.update(recognised=recognised, fixed=fixed)
        extra = f", {recognised} migrations, {fixed} calls fixed" if with_fix else ""
        run.show(directory, result, f"{len(paths)} files{extra}")
    extra = f", {run.totals['recognised']} migrations, {run.totals['fixed']} calls fixed" if with_fix else ""
    run.show_totals(f"{run.totals['files']} files{extra}")
    return run.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
