"""Runs the source fix driver over the models, views, URL and migration
modules of real Django applications and counts what goes wrong.  Not a test.

Each directory argument (an application's unpacked source, such as those in
/work/corpus/src) is walked for modules named models.py, views.py or urls.py,
modules inside packages of those names, and modules of migrations packages.
The directory is put first on sys.path meanwhile, so that the application's
own imports resolve as they do for the runner.  Every module that parses is
fixed with `transform_code` under its path relative to the directory; the
settings module path names no module of the application, so the settings
fixes stay out of it.

Counted as faults: an error raised by the driver, a result that does not
parse, a result that a second pass changes again, a text changed although
the lint found no finding that a fix serves, and a result that changes a line
outside the statements that the fixes changed.  Statements (except clauses
among them) are paired in text order by their syntax, a compound statement's
header apart from its body; one without an unchanged twin counts as changed.
A statement owns its lines, a compound statement its header lines.  A
statement that did not change must come back with the same lines, and the
lines that no statement owns (blank and comment lines between statements, an
"else:" line) as the same sequence.  Prints one line per directory, the
totals (with the modules a fixable finding left unchanged: the fix's
predicate and the checker disagree) and every fault; exits 1 when there was
any.

    PYTHONPATH=src .venv/bin/python tools/robust_transform.py [--list] DIR [DIR ...]
"""

import ast
import collections
import copy
import difflib
import os
import sys
import time
import traceback
import unittest.mock

import astroid

import robustness
from quillon.staticanalysis import checker, transformer

# No progress display for each in-memory lint.
checker.Progress = unittest.mock.MagicMock

SETTINGS = "robust_transform_settings"
KINDS = {"models", "views", "urls", "migrations"}
# Codes whose findings a fix of the driver serves (the settings fixes aside).
FIXED_CODES = {"C8001", "C2000", "C2002", "C2003", "C2006", "C2008", "C9000", "C9001", "C9002", "C9003", "C6002"}


def modules(directory):
    for path in robustness.python_files(directory):
        parts = os.path.relpath(path, directory)[: -len(".py")].split(os.sep)
        if os.path.basename(path) != "__init__.py" and KINDS.intersection(parts):
            yield path


def fix(path, directory):
    """(changed, codes fixed) for one module, or None when its text is not
    UTF-8 or does not parse; raises AssertionError for a fault."""
    try:
        with open(path, encoding="utf-8") as handle:
            code = handle.read()
        ast.parse(code)
    except (UnicodeDecodeError, SyntaxError, ValueError):
        return None
    filepath = os.path.relpath(path, directory).replace(os.sep, "/")
    text, reasons = transformer.transform_code(code, filepath, SETTINGS)
    try:
        ast.parse(text)
    except SyntaxError as error:
        raise AssertionError(f"the result does not parse: {error}") from None
    assert text == code or reasons & FIXED_CODES, f"changed without a fixable finding ({sorted(reasons)})"
    outside = lines_changed_outside_statements(code, text)
    assert not outside, f"lines outside the changed statements differ: {outside[:10]}"
    again, _ = transformer.transform_code(text, filepath, SETTINGS)
    assert again == text, "a second pass changes the result again"
    return text != code, reasons & FIXED_CODES


BODIES = ("body", "orelse", "handlers", "finalbody", "cases")


def statements(tree):
    """(own first line, own last line, syntax without bodies) of every
    statement and except clause of `tree`, in text order."""
    found = []

    def walk(node):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.stmt, ast.excepthandler)):
                first = min([child.lineno] + [d.lineno for d in getattr(child, "decorator_list", ())])
                header, last = copy.copy(child), child.end_lineno
                for field in BODIES:
                    body = getattr(child, field, None)
                    if isinstance(body, list):
                        setattr(header, field, [])
                if isinstance(getattr(child, "body", None), list) and child.body:
                    body = child.body[0]
                    last = max(first, min([body.lineno] + [d.lineno for d in getattr(body, "decorator_list", ())]) - 1)
                found.append((first, last, ast.dump(header)))
            walk(child)

    walk(tree)
    return found


def lines_changed_outside_statements(code, text):
    """Numbers of the lines of `code` (from 1) that `text` changes outside the
    changed statements: the own lines of a statement whose twin is unchanged
    (unless they share a line with a changed statement), and the lines that
    no statement owns, which must come back as the same sequence."""
    if code == text:
        return []
    old_lines, new_lines = code.splitlines(), text.splitlines()
    old, new = statements(ast.parse(code)), statements(ast.parse(text))
    matcher = difflib.SequenceMatcher(None, [s[2] for s in old], [s[2] for s in new], autojunk=False)
    pairs = [(i + k, j + k) for i, j, size in matcher.get_matching_blocks() for k in range(size)]

    def own(found, indices):
        return {line for index in indices for line in range(found[index][0], found[index][1] + 1)}

    changed_old = own(old, set(range(len(old))) - {i for i, _ in pairs})
    changed_new = own(new, set(range(len(new))) - {j for _, j in pairs})
    outside = set()
    for i, j in pairs:
        (first, last, _), (new_first, new_last, _) = old[i], new[j]
        if changed_old.intersection(range(first, last + 1)) or changed_new.intersection(range(new_first, new_last + 1)):
            continue  # a line shared with a changed statement
        if old_lines[first - 1 : last] != new_lines[new_first - 1 : new_last]:
            outside.update(range(first, last + 1))
    owned_old, owned_new = own(old, range(len(old))), own(new, range(len(new)))
    rest = [(number, line) for number, line in enumerate(old_lines, 1) if number not in owned_old]
    new_rest = [line for number, line in enumerate(new_lines, 1) if number not in owned_new]
    lines = difflib.SequenceMatcher(None, [line for _, line in rest], new_rest, autojunk=False)
    for tag, i1, i2, _, _ in lines.get_opcodes():
        if tag != "equal" and rest:
            outside.update(rest[k][0] for k in range(min(i1, len(rest) - 1), max(i2, i1 + 1)) if k < len(rest))
    return sorted(outside)


def forget(directory):
    """Drops the trees astroid built of the directory's files."""
    directory = os.path.abspath(directory)
    for name, module in list(astroid.MANAGER.astroid_cache.items()):
        if (module.file or "").startswith(directory):
            del astroid.MANAGER.astroid_cache[name]


def main(argv):
    show_each = "--list" in argv
    directories = [a for a in argv if a != "--list"]
    if not directories:
        return robustness.usage(__doc__)
    totals, codes, faults = collections.Counter(), collections.Counter(), []
    for directory in directories:
        counts, start = collections.Counter(), time.perf_counter()
        sys.path.insert(0, os.path.abspath(directory))
        try:
            for path in modules(directory):
                try:
                    result = fix(path, directory)
                except AssertionError as fault:
                    faults.append(f"{path}: {fault}")
                    counts["faults"] += 1
                    continue
                except Exception:  # noqa: BLE001  (counted and shown, not hidden)
                    faults.append(f"{path}: {traceback.format_exc()}")
                    counts["faults"] += 1
                    continue
                if result is None:
                    counts["skipped"] += 1
                    continue
                changed, fixed = result
                counts.update(modules=1, changed=int(changed), unfixed=int(bool(fixed) and not changed))
                if changed:
                    codes.update(fixed)
                if show_each and changed:
                    print(f"  {path}: {', '.join(sorted(fixed))}")
        finally:
            sys.path.remove(os.path.abspath(directory))
            forget(directory)
        totals.update(counts)
        print(f"{directory}: {counts['modules']} modules, {counts['changed']} changed, "
              f"{counts['unfixed']} unchanged despite a fixable finding, {counts['skipped']} skipped, "
              f"{counts['faults']} faults, {time.perf_counter() - start:.1f}s", flush=True)
    print(f"total: {totals['modules']} modules, {totals['changed']} changed, {totals['unfixed']} unchanged "
          f"despite a fixable finding, {totals['skipped']} skipped, {totals['faults']} faults")
    print(f"fixed codes in changed modules: {robustness.summary(codes)}")
    for fault in faults:
        print("FAULT", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
