"""Runs the query-set checker and its fixes over real Django application
sources and counts what goes wrong.  Not a test.

Lint: each directory argument is walked for .py files, which one pylint
linter (the query-set checker alone, the inference shims loaded) lints
together.  Counted: files, findings by code, files that do not parse (E0001),
and crashes: pylint's fatal F messages (how it reports an error raised by a
checker) and errors raised out of the run.

Fixes (unless --no-fix): every file that parses is built as a token-annotated
tree, as fix application builds it, and visited with the fixes of every code;
the directory is put first on sys.path meanwhile, so that the application's
own imports resolve as they do in the lint.
Counted: trees changed, errors raised by a fix or its predicate, fixed trees
whose printed text no longer parses (where the unfixed tree's does), and
fixed trees that a second visit changes again.

--list prints every finding.  Exits 1 when anything crashed or a fix failed.

    PYTHONPATH=src .venv/bin/python tools/robust_sorrel.py [--list] [--no-fix] DIR [DIR ...]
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
from quillon.staticanalysis.checkers import sorrel

warnings.filterwarnings("ignore")

CODES = sorted(sorrel.Checker.msgs)
SKIPPED_DIRS = {"__pycache__", "node_modules"}


def sources_below(directory):
    for root, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("."))
        for name in sorted(files):
            if name.endswith(".py"):
                yield os.path.join(root, name)


def lint(paths):
    """Messages of one lint of `paths`, and the traceback of an error raised out of it."""
    linter = PyLinter(reporter=CollectingReporter())
    linter.register_checker(sorrel.Checker(linter))
    try:
        linter.check(paths)
    except Exception:  # noqa: BLE001  (counted and shown)
        return linter.reporter.messages, traceback.format_exc()
    return linter.reporter.messages, None


def parses(text):
    try:
        astroid.parse(text)
    except astroid.AstroidSyntaxError:
        return False
    return True


def fix_file(path, directory):
    """'unchanged', 'changed' or 'skipped' (the source does not parse); a text
    describing the fault otherwise."""
    with open(path, encoding="utf-8", errors="replace") as handle:
        source = handle.read()
    modname = os.path.relpath(path, directory)[: -len(".py")].replace(os.sep, ".")
    try:
        tree = helpers.build_atok(source, modname, os.path.abspath(path)).tree
    except Exception:  # noqa: BLE001  (not ours: the source does not build)
        return "skipped"
    before = tree.as_string()
    try:
        sorrel.build_transformer_visitor(CODES).visit(tree)
        after = tree.as_string()
        if after == before:
            return "unchanged"
        if parses(before) and not parses(after):
            return "fixed text does not parse"
        sorrel.build_transformer_visitor(CODES).visit(tree)
        if tree.as_string() != after:
            return "a second visit changes the fixed tree"
    except Exception:  # noqa: BLE001  (counted and shown)
        return "error: " + traceback.format_exc()
    return "changed"


def summary(counter):
    return ", ".join(f"{key} {n}" for key, n in sorted(counter.items())) or "none"


def main(argv):
    show = "--list" in argv
    fixes = "--no-fix" not in argv
    directories = [arg for arg in argv if not arg.startswith("--")]
    if not directories:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    totals, codes, fix_totals = collections.Counter(), collections.Counter(), collections.Counter()
    failures = []
    for directory in directories:
        paths = list(sources_below(directory))
        start = time.perf_counter()
        messages, error = lint(paths)
        elapsed = time.perf_counter() - start
        own = [m for m in messages if m.msg_id in sorrel.Checker.msgs]
        fatal = [m for m in messages if m.msg_id.startswith("F")]
        syntax = sum(m.msg_id == "E0001" for m in messages)
        found = collections.Counter(m.msg_id for m in own)
        failures += [f"{m.path}:{m.line}: {m.msg_id} {m.msg}" for m in fatal]
        if error:
            failures.append(f"{directory}: {error}")
        crashes = len(fatal) + bool(error)
        totals.update(files=len(paths), findings=len(own), unparsable=syntax, crashes=crashes)
        codes.update(found)
        print(f"{directory}: {len(paths)} files, {len(own)} findings ({summary(found)}), "
              f"{syntax} unparsable, {crashes} crashes, {elapsed:.1f}s", flush=True)
        if show:
            for m in own:
                print(f"  {m.path}:{m.line}:{m.column}: {m.msg_id} {m.msg}")
        if fixes:
            outcomes = collections.Counter()
            sys.path.insert(0, directory)
            try:
                for path in paths:
                    outcome = fix_file(path, directory)
                    if outcome in ("unchanged", "changed", "skipped"):
                        outcomes[outcome] += 1
                    else:
                        outcomes["failed"] += 1
                        failures.append(f"{path}: fix: {outcome}")
            finally:
                sys.path.remove(directory)
            fix_totals.update(outcomes)
            print(f"  fixes: {summary(outcomes)}", flush=True)
    print(f"total: {totals['files']} files, {totals['findings']} findings, "
          f"{totals['unparsable']} unparsable, {totals['crashes']} crashes")
    print(f"by code: {summary(codes)}")
    if fixes:
        print(f"fixes: {summary(fix_totals)}")
    for failure in failures:
        print("FAILURE", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
