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
import traceback

import astroid

import robustness
from quillon.staticanalysis import helpers
from quillon.staticanalysis.checkers import sorrel

CODES = sorted(sorrel.Checker.msgs)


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


def main(argv):
    show = "--list" in argv
    fixes = "--no-fix" not in argv
    directories = [arg for arg in argv if not arg.startswith("--")]
    if not directories:
        return robustness.usage(__doc__)
    run = robustness.Run([sorrel.Checker])
    fix_totals = collections.Counter()
    for directory in directories:
        paths = list(robustness.python_files(directory))
        result = run.lint(directory, paths)
        run.show(directory, result, f"{len(paths)} files")
        if show:
            for m in result.own:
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
                        run.crashes.append(f"{path}: fix: {outcome}")
            finally:
                sys.path.remove(directory)
            fix_totals.update(outcomes)
            print(f"  fixes: {robustness.summary(outcomes)}", flush=True)
    run.show_totals(f"{run.totals['files']} files")
    if fixes:
        print(f"fixes: {robustness.summary(fix_totals)}")
    return run.finish("FAILURE")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
