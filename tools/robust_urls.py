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

import os
import re
import sys

import astroid

import robustness
from quillon.staticanalysis import helpers
from quillon.staticanalysis.checkers import urls

URL_CALL = re.compile(r"\b(?:re_path|path|url)\(")


def read(path):
    with open(path, encoding="utf-8", errors="replace") as handle:
        return handle.read()


def url_modules(paths):
    return [p for p in paths if os.path.basename(p) == "urls.py" or URL_CALL.search(read(p))]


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
        return robustness.usage(__doc__)
    run = robustness.Run([urls.Checker])
    for directory in directories:
        every = list(robustness.python_files(directory))
        paths = url_modules(every)
        configurations = 0
        for path in paths:
            try:
                configurations += bool(urls.is_urls_module(astroid.parse(read(path))))
            except astroid.AstroidSyntaxError:
                pass
        result = run.lint(directory, paths)
        fixed_files = fixed_calls = 0
        if with_fix:
            lazy = [path for path in every if "reverse_lazy" in read(path)]
            for count in run.fix_each(lazy, fix, passed=astroid.AstroidSyntaxError):
                fixed_files += 1
                fixed_calls += count
        run.totals.update(configurations=configurations, fixed_files=fixed_files, fixed_calls=fixed_calls)
        extra = f"; fix: {fixed_files} files, {fixed_calls} calls" if with_fix else ""
        run.show(directory, result, f"{len(paths)} URL modules ({configurations} configurations)", extra)
    extra = f"; fix: {run.totals['fixed_files']} files, {run.totals['fixed_calls']} calls" if with_fix else ""
    run.show_totals(f"{run.totals['files']} URL modules ({run.totals['configurations']} configurations)", extra)
    return run.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
