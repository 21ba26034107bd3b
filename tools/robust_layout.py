"""Lints real Django application sources with the model-layout checker and the
admin placement checker alone, through a real pylint linter, and counts what
happens: files linted, findings by code, files that do not parse, and crashes
(pylint's fatal F messages, which is how it reports an error raised by a
checker, and errors raised out of the lint itself).  Not a test.

Each directory argument is walked for .py files and linted by a linter of its
own; pylint names each module from the packages above it, so an app's admin
modules keep their dotted names.  Exits 1 when anything crashed.

    PYTHONPATH=src .venv/bin/python tools/robust_layout.py DIR [DIR ...]
"""

import collections
import os
import sys
import time
import traceback
import warnings

from pylint.lint import PyLinter
from pylint.reporters import CollectingReporter

from quillon.staticanalysis import shims  # noqa: F401  (the engine always loads them)
from quillon.staticanalysis.checkers import admin, bellwort

warnings.filterwarnings("ignore")

CHECKERS = (admin.Checker, bellwort.Checker)
OWN_CODES = {code for checker in CHECKERS for code in checker.msgs}


def python_files(directory):
    for root, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if d not in {"__pycache__", "node_modules"} and not d.startswith("."))
        yield from (os.path.join(root, name) for name in sorted(files) if name.endswith(".py"))


def lint(paths):
    """The messages of one linter run over `paths`, and the error raised out
    of the run, if any."""
    linter = PyLinter(reporter=CollectingReporter())
    for checker in CHECKERS:
        linter.register_checker(checker(linter))
    try:
        linter.check(paths)
    except Exception:  # noqa: BLE001  (counted and shown, not hidden)
        return linter.reporter.messages, traceback.format_exc()
    return linter.reporter.messages, None


def main(directories):
    if not directories:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    totals = collections.Counter()
    codes = collections.Counter()
    crashes = []
    for directory in directories:
        paths = list(python_files(directory))
        start = time.perf_counter()
        messages, error = lint(paths)
        elapsed = time.perf_counter() - start
        found = collections.Counter(m.msg_id for m in messages if m.msg_id in OWN_CODES)
        syntax = sum(m.msg_id == "E0001" for m in messages)
        fatal = [m for m in messages if m.msg_id.startswith("F")]
        crashes += [f"{m.path}:{m.line}: {m.msg_id} {m.msg}" for m in fatal]
        if error:
            crashes.append(f"{directory}: {error}")
        totals.update(files=len(paths), findings=sum(found.values()), syntax=syntax,
                      crashes=len(fatal) + bool(error))
        codes.update(found)
        print(f"{directory}: {len(paths)} files, {sum(found.values())} findings "
              f"({', '.join(f'{c} {n}' for c, n in sorted(found.items())) or 'none'}), "
              f"{syntax} unparsable, {len(fatal) + bool(error)} crashes, {elapsed:.1f}s", flush=True)
    print(f"total: {totals['files']} files, {totals['findings']} findings, "
          f"{totals['syntax']} unparsable, {totals['crashes']} crashes")
    print("by code: " + (", ".join(f"{c} {n}" for c, n in sorted(codes.items())) or "none"))
    for crash in crashes:
        print("CRASH", crash)
    return 1 if crashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
