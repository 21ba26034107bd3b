"""Compares, module by module, the query-set findings that a lint of a text
reports with the query-set fixes that the source fix driver applies to the
same text.  Not a test.

Each directory argument is walked for .py files (the directory first on
sys.path meanwhile, as robust_sorrel does).  Every module that parses goes
through `transformer.transform_code` as an outside caller would call it; the
query-set predicates that the driver asks are wrapped to record where they
hold, and the driver's in-memory lint is kept to read where its findings lie.
A fix place is (code, line): C9003 and C9002 on the line of the unary
operation or if statement (C9002 of a comparison on its statement's line),
C9000 on the len() call, C9001 on the attribute.  Counted: fix places with a
finding of the same code on the same line (agreed), fix places without one
(fix only) and findings of the codes that have fixes without a fix place
(lint only; a length compared with 0 or 1 gives a C9002 that no fix serves,
so a C9002 there is no disagreement).  The formatter is left out (it changes nothing of
this).

--list prints each disagreement.  Exits 1 when there was any.

    PYTHONPATH=src .venv/bin/python tools/agree_sorrel.py [--list] DIR [DIR ...]
"""

import collections
import os
import sys
import traceback
import unittest.mock

import astroid

import robustness
from quillon.staticanalysis import checker, suggest, transformer
from quillon.staticanalysis.checkers import sorrel

checker.Progress = unittest.mock.MagicMock

TRUTH_VALUE_PARENTS = (astroid.UnaryOp, astroid.If)


class Recorder:
    """Wraps the query-set predicates that the driver looks up on the sorrel
    module, and the engine's linter factory, for one driver call at a time."""

    def __init__(self):
        self.places = set()
        self.linters = []
        self.originals = {}

    def wrap(self, name, place):
        original = getattr(sorrel, name)
        self.originals[name] = original

        def predicate(node):
            answer = original(node)
            if answer:
                found = place(node)
                if found:
                    self.places.add(found)
            return answer

        setattr(sorrel, name, predicate)

    def install(self):
        def truth_value(code):
            def place(node):
                parent = node.parent
                return (code, parent.lineno) if isinstance(parent, TRUTH_VALUE_PARENTS) else None

            return place

        self.wrap("is_queryset", truth_value("C9003"))
        self.wrap("is_queryset_count", truth_value("C9002"))
        self.wrap("is_inefficient_queryset_exists", lambda node: ("C9002", node.statement().lineno))
        self.wrap("is_queryset_length", lambda node: ("C9000", node.lineno))
        self.wrap("is_indirect_fk_lookup", lambda node: ("C9001", node.lineno))
        create_linter = checker.create_linter

        def keeping_linter(*args, **kwargs):
            linter = create_linter(*args, **kwargs)
            self.linters.append(linter)
            return linter

        self.originals["create_linter"] = create_linter
        checker.create_linter = keeping_linter
        self.originals["format_code"] = suggest.format_code
        suggest.format_code = lambda text, **kwargs: text

    def run(self, text, path):
        """(fix places, lint findings) of one driver call."""
        self.places, self.linters = set(), []
        transformer.transform_code(text, path, None)
        findings = set()
        for message in self.linters[0].reporter.messages:
            if message["message-id"].startswith("C9"):
                findings.add((message["message-id"], message["line"]))
        return self.places, findings


def compare_directory(recorder, directory, totals, show):
    sys.path.insert(0, directory)
    try:
        for path in robustness.python_files(directory):
            with open(path, encoding="utf-8", errors="replace") as handle:
                text = handle.read()
            try:
                astroid.parse(text)
            except Exception:  # noqa: BLE001  (not ours: the source does not parse)
                totals["skipped"] += 1
                continue
            relative = os.path.relpath(path, directory).replace(os.sep, "/")
            try:
                places, findings = recorder.run(text, relative)
            except Exception:  # noqa: BLE001  (counted and shown)
                totals["errors"] += 1
                print(f"ERROR {path}: {traceback.format_exc()}")
                continue
            totals["modules"] += 1
            totals["agreed"] += len(places & findings)
            for code, line in sorted(places - findings):
                totals["fix only"] += 1
                if show:
                    print(f"  fix only: {path}:{line} {code}")
            for code, line in sorted(findings - places):
                totals["lint only"] += 1
                if show:
                    print(f"  lint only: {path}:{line} {code}")
    finally:
        sys.path.remove(directory)


def main(argv):
    show = "--list" in argv
    directories = [arg for arg in argv if not arg.startswith("--")]
    if not directories:
        return robustness.usage(__doc__)
    recorder = Recorder()
    recorder.install()
    totals = collections.Counter()
    for directory in directories:
        before = totals.copy()
        compare_directory(recorder, directory, totals, show)
        print(f"{directory}: {robustness.summary(totals - before)}", flush=True)
    print(f"total: {robustness.summary(totals)}")
    return 1 if totals["fix only"] or totals["lint only"] or totals["errors"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
