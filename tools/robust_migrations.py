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

import collections
import os
import sys
import time
import traceback
import warnings

import astroid
from pylint.lint import PyLinter
from pylint.reporters import CollectingReporter

from quillon.staticanalysis import helpers
from quillon.staticanalysis import shims  # noqa: F401  (the engine always loads them)
from quillon.staticanalysis.checkers import migrations

warnings.filterwarnings("ignore")

OWN_CODES = set(migrations.Checker.msgs)


def migration_files(directory):
    for root, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if d not in {"__pycache__", "node_modules"} and not d.startswith("."))
        if os.path.basename(root) != "migrations":
            continue
        yield from (os.path.join(root, n) for n in sorted(files) if n.endswith(".py") and n != "__init__.py")


def lint(paths):
    """The messages of one linter run over `paths`, and the error raised out
    of the run, if any."""
    linter = PyLinter(reporter=CollectingReporter())
    linter.register_checker(migrations.Checker(linter))
    try:
        linter.check(paths)
    except Exception:  # noqa: BLE001  (counted and shown, not hidden)
        return linter.reporter.messages, traceback.format_exc()
    return linter.reporter.messages, None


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
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    totals = collections.Counter()
    codes = collections.Counter()
    crashes = []
    for directory in directories:
        paths = list(migration_files(directory))
        if not paths:
            continue
        start = time.perf_counter()
        messages, error = lint(paths)
        elapsed = time.perf_counter() - start
        found = collections.Counter(m.msg_id for m in messages if m.msg_id in OWN_CODES)
        syntax = sum(m.msg_id == "E0001" for m in messages)
        fatal = [m for m in messages if m.msg_id.startswith("F")]
        crashes += [f"{m.path}:{m.line}: {m.msg_id} {m.msg}" for m in fatal]
        if error:
            crashes.append(f"{directory}: {error}")
        fixed = recognised = 0
        if with_fix:
            for path in paths:
                try:
                    is_migration, count = fix(path)
                except Exception:  # noqa: BLE001  (counted and shown, not hidden)
                    crashes.append(f"{path}: fix: {traceback.format_exc()}")
                    continue
                recognised += is_migration
                fixed += count
        totals.update(files=len(paths), findings=sum(found.values()), syntax=syntax,
                      crashes=len(fatal) + bool(error), recognised=recognised, fixed=fixed)
        codes.update(found)
        extra = f", {recognised} migrations, {fixed} calls fixed" if with_fix else ""
        print(f"{directory}: {len(paths)} files{extra}, {sum(found.values())} findings "
              f"({', '.join(f'{c} {n}' for c, n in sorted(found.items())) or 'none'}), "
              f"{syntax} unparsable, {len(fatal) + bool(error)} crashes, {elapsed:.1f}s", flush=True)
    extra = f", {totals['recognised']} migrations, {totals['fixed']} calls fixed" if with_fix else ""
    print(f"total: {totals['files']} files{extra}, {totals['findings']} findings, "
          f"{totals['syntax']} unparsable, {totals['crashes']} crashes")
    print("by code: " + (", ".join(f"{c} {n}" for c, n in sorted(codes.items())) or "none"))
    for crash in crashes:
        print("CRASH", crash)
    return 1 if crashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
