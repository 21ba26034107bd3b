"""Lints the URL modules of real Django applications with the URL checker
alone, through a real pylint linter, and counts what happens: files linted,
how many are URL configuration modules, findings by code, files that do not
parse, and crashes (pylint's fatal F messages, which is how it reports an
error raised by a checker, and errors raised out of the lint itself).  Not a
test.

Each directory argument is walked for its URL modules: every `urls.py`, and
every other .py file that calls `path`, `re_path` or `url`; one linter lints
them.  With --fix, every .py file of the directory that calls `reverse_lazy`
is also fixed through the C6002 fix: the printed result must parse, call no
name that the original module did not bind, and come back unchanged from a
second fix; fixed calls are counted.  Exits 1 when anything crashed or a
fixed module fails those checks.

    PYTHONPATH=src .venv/bin/python tools/robust_urls.py [--fix] DIR [DIR ...]
"""

import collections
import os
import re
import sys
import time
import traceback
import warnings

import astroid
from pylint.lint import PyLinter
from pylint.reporters import CollectingReporter

from quillon.staticanalysis import helpers
from quillon.staticanalysis import shims  # noqa: F401  (the engine always loads them)
from quillon.staticanalysis.checkers import urls

warnings.filterwarnings("ignore")

OWN_CODES = set(urls.Checker.msgs)
URL_CALL = re.compile(r"\b(?:re_path|path|url)\(")


def python_files(directory):
    for root, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if d not in {"__pycache__", "node_modules"} and not d.startswith("."))
        yield from (os.path.join(root, name) for name in sorted(files) if name.endswith(".py"))


def read(path):
    with open(path, encoding="utf-8", errors="replace") as handle:
        return handle.read()


def url_modules(paths):
    return [p for p in paths if os.path.basename(p) == "urls.py" or URL_CALL.search(read(p))]


def lint(paths):
    """The messages of one linter run over `paths`, and the error raised out
    of the run, if any."""
    linter = PyLinter(reporter=CollectingReporter())
    linter.register_checker(urls.Checker(linter))
    try:
        linter.check(paths)
    except Exception:  # noqa: BLE001  (counted and shown, not hidden)
        return linter.reporter.messages, traceback.format_exc()
    return linter.reporter.messages, None


def unbound_callees(module):
    """The bare names that the module calls without binding them."""
    return {
        call.func.name
        for call in module.nodes_of_class(astroid.Call)
        if isinstance(call.func, astroid.Name) and not call.func.lookup(call.func.name)[1]
    }


def fix(path):
    """Calls renamed in one file by the C6002 fix; raises AssertionError when
    the fixed module does not parse, calls a name that the original did not
    bind, or changes again on a second fix."""
    source = read(path)
    original = astroid.parse(source)
    before = unbound_callees(original)
    misused = sum(bool(urls.is_misusing_reverse_lazy(c)) for c in original.nodes_of_class(astroid.Call))
    tree = helpers.build_atok(source).tree
    urls.build_transformer_visitor(["C6002"]).visit(tree)
    printed = tree.as_string()
    fixed = astroid.parse(printed)
    unbound = unbound_callees(fixed) - before
    assert not unbound, f"unbound after the fix: {sorted(unbound)}"
    again = helpers.build_atok(printed).tree
    urls.build_transformer_visitor(["C6002"]).visit(again)
    assert again.as_string() == printed, "a second fix changes the module"
    remaining = sum(bool(urls.is_misusing_reverse_lazy(c)) for c in fixed.nodes_of_class(astroid.Call))
    return misused - remaining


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
        every = list(python_files(directory))
        paths = url_modules(every)
        configurations = 0
        for path in paths:
            try:
                configurations += bool(urls.is_urls_module(astroid.parse(read(path))))
            except astroid.AstroidSyntaxError:
                pass
        start = time.perf_counter()
        messages, error = lint(paths) if paths else ([], None)
        elapsed = time.perf_counter() - start
        found = collections.Counter(m.msg_id for m in messages if m.msg_id in OWN_CODES)
        syntax = sum(m.msg_id == "E0001" for m in messages)
        fatal = [m for m in messages if m.msg_id.startswith("F")]
        crashes += [f"{m.path}:{m.line}: {m.msg_id} {m.msg}" for m in fatal]
        if error:
            crashes.append(f"{directory}: {error}")
        fixed_files = fixed_calls = 0
        if with_fix:
            for path in every:
                if "reverse_lazy" not in read(path):
                    continue
                try:
                    count = fix(path)
                except astroid.AstroidSyntaxError:
                    continue
                except Exception:  # noqa: BLE001  (counted and shown, not hidden)
                    crashes.append(f"{path}: fix: {traceback.format_exc()}")
                    continue
                fixed_files += 1
                fixed_calls += count
        totals.update(files=len(paths), configurations=configurations, findings=sum(found.values()),
                      syntax=syntax, crashes=len(fatal) + bool(error), fixed_files=fixed_files,
                      fixed_calls=fixed_calls)
        codes.update(found)
        extra = f"; fix: {fixed_files} files, {fixed_calls} calls" if with_fix else ""
        print(f"{directory}: {len(paths)} URL modules ({configurations} configurations), "
              f"{sum(found.values())} findings "
              f"({', '.join(f'{c} {n}' for c, n in sorted(found.items())) or 'none'}), "
              f"{syntax} unparsable, {len(fatal) + bool(error)} crashes, {elapsed:.1f}s{extra}", flush=True)
    extra = f"; fix: {totals['fixed_files']} files, {totals['fixed_calls']} calls" if with_fix else ""
    print(f"total: {totals['files']} URL modules ({totals['configurations']} configurations), "
          f"{totals['findings']} findings, {totals['syntax']} unparsable, {totals['crashes']} crashes{extra}")
    print("by code: " + (", ".join(f"{c} {n}" for c, n in sorted(codes.items())) or "none"))
    for crash in crashes:
        print("CRASH", crash)
    return 1 if crashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
