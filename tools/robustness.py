"""What the robustness scripts in tools/ share: walking a directory for its
.py files, linting them with one real pylint linter per directory (checkers
of the script's choosing, the inference shims loaded as the engine loads
them), counting what happens (files, findings by code, files that do not
parse, and crashes: pylint's fatal F messages, which is how it reports an
error raised by a checker, and errors raised out of the lint itself),
running a script's fix over files with its errors counted as crashes, and
printing the summary.  Not a test.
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

warnings.filterwarnings("ignore")

SKIPPED_DIRS = {"__pycache__", "node_modules"}


def python_files(directory):
    """The .py files below `directory`, in sorted order, hidden directories,
    caches and node_modules left out."""
    for root, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("."))
        yield from (os.path.join(root, name) for name in sorted(files) if name.endswith(".py"))


def summary(counter):
    """'key n, key n' in key order, or 'none'."""
    return ", ".join(f"{key} {n}" for key, n in sorted(counter.items())) or "none"


def usage(doc):
    """Prints the usage line (the last line of a script's `doc`) to stderr;
    answers the exit status for a wrong command line."""
    print(doc.strip().splitlines()[-1].strip(), file=sys.stderr)
    return 2


def lint(paths, checkers):
    """The messages of one linter run over `paths` with only `checkers`
    registered, and the traceback of an error raised out of the run, if any."""
    if not paths:
        return [], None
    linter = PyLinter(reporter=CollectingReporter())
    for checker in checkers:
        linter.register_checker(checker(linter))
    try:
        linter.check(paths)
    except Exception:  # noqa: BLE001  (counted and shown, not hidden)
        return linter.reporter.messages, traceback.format_exc()
    return linter.reporter.messages, None


class Lint:
    """What the lint of one directory found: `own` (the messages of the
    checkers linted with), `found` (their count by code), `syntax` (files
    that do not parse), `crashes` (how many) and `elapsed` (seconds)."""

    def __init__(self, messages, own_codes, error, elapsed):
        self.own = [m for m in messages if m.msg_id in own_codes]
        self.found = collections.Counter(m.msg_id for m in self.own)
        self.syntax = sum(m.msg_id == "E0001" for m in messages)
        self.fatal = [m for m in messages if m.msg_id.startswith("F")]
        self.error = error
        self.crashes = len(self.fatal) + bool(error)
        self.elapsed = elapsed


class Run:
    """Counts of a run over several directories with `checkers`, and the
    crashes (and failed fixes) to show at its end."""

    def __init__(self, checkers):
        self.checkers = tuple(checkers)
        self.own_codes = {code for checker in self.checkers for code in checker.msgs}
        self.totals = collections.Counter()
        self.codes = collections.Counter()
        self.crashes = []

    def lint(self, directory, paths):
        """Lints `paths` (the files of `directory`) with one linter of their own
        and counts the result."""
        start = time.perf_counter()
        messages, error = lint(paths, self.checkers)
        result = Lint(messages, self.own_codes, error, time.perf_counter() - start)
        self.crashes += [f"{m.path}:{m.line}: {m.msg_id} {m.msg}" for m in result.fatal]
        if error:
            self.crashes.append(f"{directory}: {error}")
        self.totals.update(files=len(paths), findings=len(result.own), syntax=result.syntax,
                           crashes=result.crashes)
        self.codes.update(result.found)
        return result

    def fix_each(self, paths, fix, passed=()):
        """Yields `fix(path)` for each of `paths`; a path whose fix raises one of
        `passed` is left out, and one whose fix raises anything else is left
        out and shown as a crash."""
        for path in paths:
            try:
                result = fix(path)
            except passed:
                continue
            except Exception:  # noqa: BLE001  (counted and shown, not hidden)
                self.crashes.append(f"{path}: fix: {traceback.format_exc()}")
                continue
            yield result

    def show(self, directory, result, counted, after=""):
        """Prints the line of one directory: `counted` (what was linted, as
        the script counts it), the findings, unparsable files, crashes and
        time, then `after`."""
        print(f"{directory}: {counted}, {len(result.own)} findings ({summary(result.found)}), "
              f"{result.syntax} unparsable, {result.crashes} crashes, {result.elapsed:.1f}s{after}",
              flush=True)

    def show_totals(self, counted, after=""):
        """Prints the totals line (`counted` as in `show`) and the findings by code."""
        print(f"total: {counted}, {self.totals['findings']} findings, "
              f"{self.totals['syntax']} unparsable, {self.totals['crashes']} crashes{after}")
        print(f"by code: {summary(self.codes)}")

    def finish(self, label="CRASH"):
        """Prints every crash after `label`; answers the exit status: 1 when
        anything crashed, 0 otherwise."""
        for crash in self.crashes:
            print(label, crash)
        return 1 if self.crashes else 0
