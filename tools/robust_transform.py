"""Runs the source fix driver over the models, views, URL and migration
modules of real Django applications and counts what goes wrong.  Not a test.

Each directory argument (an application's unpacked source, such as those in
/work/corpus/src) is walked for modules named models.py, views.py or urls.py,
modules inside packages of those names, and modules of migrations packages.
The directory is put first on sys.path meanwhile, so that the application's
own imports resolve as they do for the runner.  Every module that parses is
fixed with `transform_code` under its path relative to the directory; the
settings module path names no module of the application, so the settings
fixes stay out of it.  Nothing is written: the texts are read and compared.

Counted as faults, each kind apart: an error raised by the driver, a result
that does not parse, a result that a second pass changes again, a result
that changes a line outside the statements that the fixes changed, a text
changed although the lint found no finding that a fix serves, a changed
model field that no longer means what it did (below), and a variant of the
text whose result is not the text's own result alike (below).  Statements
(except clauses among them) are paired in text order by their syntax, a
compound statement's header apart from its body; one without an unchanged
twin counts as changed.  A statement owns its lines, a compound statement
its header lines.  A statement that did not change must come back with the
same lines, and the lines that no statement owns (blank and comment lines
between statements, an "else:" line) as the same sequence.

What a changed field must keep: the field assignments of class bodies are
paired by class and name.  A callee renamed by a fix must infer to Django's
model field class of its new name (never, say, the forms field of that
name); a string field's `blank` the user wrote stays as written (or goes,
where it repeats the default False); a field that loses `null=True` has no
default that may be None.

The variants: each module's text is also fixed with its final line breaks
taken away (when it has any) and with a byte-order mark put in front.  The
first must come back as the text's own result without its final line
breaks, the second as that result with the mark in front; a changed result
must also stay as it is on a second pass.

Prints one line per directory, the totals (with the modules a fixable
finding left unchanged: the fix's predicate and the checker disagree) and
every fault; exits 1 when there was any.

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


class Fault(AssertionError):
    """A fault of one of the kinds in FAULTS."""

    def __init__(self, kind, message):
        super().__init__(f"{kind}: {message}")
        self.kind = kind


FAULTS = ("raised", "unparsable", "second pass", "outside lines", "no fixable finding", "meaning", "variant")
BOM = "\ufeff"


def parses(text):
    """Whether `text` parses as a file holding it would (a byte-order mark
    is the file's encoding mark)."""
    try:
        ast.parse(text.encode("utf-8"))
    except SyntaxError:
        return False
    return True


def transform(code, filepath):
    try:
        return transformer.transform_code(code, filepath, SETTINGS)
    except Exception:  # noqa: BLE001  (counted and shown, not hidden)
        raise Fault("raised", traceback.format_exc()) from None


def fix(path, directory):
    """(changed, codes fixed) for one module, or None when its text is not
    UTF-8 or does not parse; raises Fault for a fault."""
    try:
        with open(path, encoding="utf-8") as handle:
            code = handle.read().removeprefix(BOM)
        ast.parse(code)
    except (UnicodeDecodeError, SyntaxError, ValueError):
        return None
    filepath = os.path.relpath(path, directory).replace(os.sep, "/")
    text, reasons = transform(code, filepath)
    if not parses(text):
        raise Fault("unparsable", "the result does not parse")
    if text != code and not reasons & FIXED_CODES:
        raise Fault("no fixable finding", f"changed without a fixable finding ({sorted(reasons)})")
    outside = lines_changed_outside_statements(code, text)
    if outside:
        raise Fault("outside lines", f"lines outside the changed statements differ: {outside[:10]}")
    if transform(text, filepath)[0] != text:
        raise Fault("second pass", "a second pass changes the result again")
    if text != code:
        changed_meaning = meaning_faults(code, text, path, filepath)
        if changed_meaning:
            raise Fault("meaning", "; ".join(changed_meaning[:5]))
    for name, variant, expected in variants(code, text):
        found = transform(variant, filepath)[0]
        if found != expected:
            raise Fault("variant", f"{name}: not the text's own result alike")
        if found != variant and transform(found, filepath)[0] != found:
            raise Fault("variant", f"{name}: a second pass changes the result again")
    return text != code, reasons & FIXED_CODES


def variants(code, text):
    """(name, variant of `code`, the result it must give) for a module whose
    own result is `text`."""
    if code.endswith("\n") and code.strip():
        yield "no final line break", code.rstrip("\n"), text.rstrip("\n")
    yield "byte-order mark", BOM + code, BOM + text


# --- what a changed field keeps ---------------------------------------------------------------------

STRING_FIELDS = {"CharField", "TextField", "URLField", "EmailField", "SlugField"}


def field_calls(tree):
    """(class path, name, occurrence) -> the call of each `name = <call>`
    assignment of a class body."""
    found = {}
    for cls in tree.nodes_of_class(astroid.nodes.ClassDef):
        seen = collections.Counter()
        for statement in cls.body:
            if (
                isinstance(statement, astroid.nodes.Assign)
                and len(statement.targets) == 1
                and isinstance(statement.targets[0], astroid.nodes.AssignName)
                and isinstance(statement.value, astroid.nodes.Call)
            ):
                name = statement.targets[0].name
                found[(cls.qname(), name, seen[name])] = statement.value
                seen[name] += 1
    return found


def callee_name(call):
    func = call.func
    return getattr(func, "attrname", None) or getattr(func, "name", None)


def keyword(call, name):
    return next((k for k in call.keywords or () if k.arg == name), None)


def inferred(node):
    try:
        return list(node.infer())
    except astroid.InferenceError:
        return []


def meaning_faults(code, text, path, filepath):
    """What the changed fields of `text` no longer keep of `code` (see the
    module's description)."""
    modname = filepath[: -len(".py")].replace("/", ".").removesuffix(".__init__")
    old, new = (field_calls(astroid.parse(t, module_name=modname, path=path)) for t in (code, text))
    faults = []
    for key, new_call in new.items():
        old_call = old.get(key)
        if old_call is None or old_call.as_string() == new_call.as_string():
            continue
        where = f"{key[0]}.{key[1]} (line {old_call.lineno})"
        new_name, old_name = callee_name(new_call), callee_name(old_call)
        if new_name != old_name:
            classes = {value.qname() if isinstance(value, astroid.nodes.ClassDef) else repr(value)
                       for value in inferred(new_call.func)}
            if classes != {f"django.db.models.fields.{new_name}"}:
                faults.append(f"{where}: the renamed callee {new_call.func.as_string()} infers to {classes or 'nothing'}")
        old_blank, new_blank = keyword(old_call, "blank"), keyword(new_call, "blank")
        if old_name in STRING_FIELDS and old_blank is not None:
            kept = new_blank is not None and new_blank.value.as_string() == old_blank.value.as_string()
            removed = new_blank is None and old_blank.value.as_string() == "False"
            if not (kept or removed):
                faults.append(f"{where}: blank={old_blank.value.as_string()} became {new_blank and new_blank.value.as_string()}")
        old_null = keyword(old_call, "null")
        default = keyword(new_call, "default")
        if old_null is not None and keyword(new_call, "null") is None and default is not None:
            if any(isinstance(v, astroid.nodes.Const) and v.value is None for v in inferred(default.value)):
                faults.append(f"{where}: null went, and the default {default.value.as_string()} may be None")
    return faults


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
                except Fault as fault:
                    faults.append(f"{path}: {fault}")
                    counts.update(["faults", fault.kind])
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
    print("faults by kind: " + ", ".join(f"{kind} {totals[kind]}" for kind in FAULTS))
    print(f"fixed codes in changed modules: {robustness.summary(codes)}")
    for fault in faults:
        print("FAULT", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
