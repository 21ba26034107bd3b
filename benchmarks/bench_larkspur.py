"""Times the model-field checker against the floor of pylint's own work.

pylint lints a generated models module (40 models of 20 fields each: CharField
null=True, IntegerField null=True, TextField blank=True, BooleanField
default=False and ForeignKey) three ways in one process: with no checker
registered (astroid's build and pylint's walk: the floor), with the larkspur
checker, and with the checker but only C2001 enabled.  Django's own modules are
built once by a warm-up lint, so every timed run pays only for the analysed
module itself (each run lints a fresh copy under a new module name).  Prints
the best of three runs of each and the ratios to the floor.  Not a test.

    PYTHONPATH=src .venv/bin/python benchmarks/bench_larkspur.py [MODELS] [FIELDS]
"""

import gc
import itertools
import sys
import tempfile
import time
import warnings
from pathlib import Path

from pylint.lint import PyLinter
from pylint.reporters import CollectingReporter

from quillon.staticanalysis import shims  # noqa: F401  (the engine always loads them)
from quillon.staticanalysis.checkers import larkspur

warnings.filterwarnings("ignore")

FIELDS = [
    "models.CharField(max_length=100, null=True)",
    "models.IntegerField(null=True)",
    "models.TextField(blank=True)",
    "models.BooleanField(default=False)",
    'models.ForeignKey("auth.User", on_delete=models.CASCADE)',
]


def generate(models, fields):
    lines = ["from django.db import models", ""]
    for m in range(models):
        lines.append(f"class Model{m}(models.Model):")
        for f in range(fields):
            lines.append(f"    field_{f} = {FIELDS[f % len(FIELDS)]}")
        lines.append("")
    return "\n".join(lines) + "\n"


_names = itertools.count()


def lint(directory, source, with_checker, only=None):
    path = Path(directory) / f"bench_models_{next(_names)}.py"
    path.write_text(source)
    linter = PyLinter(reporter=CollectingReporter())
    if with_checker:
        linter.register_checker(larkspur.Checker(linter))
        if only:
            linter.disable("all")
            linter.enable(only)
    gc.collect()
    start = time.perf_counter()
    linter.check([str(path)])
    elapsed = time.perf_counter() - start
    return elapsed, len(linter.reporter.messages)


def main():
    models = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    fields = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    source = generate(models, fields)
    with tempfile.TemporaryDirectory() as directory:
        lint(directory, generate(1, 5), True)  # builds Django's modules once
        runs = {"floor": [], "larkspur": [], "larkspur C2001 only": []}
        found = {}
        for _ in range(3):
            for label, with_checker, only in (
                ("floor", False, None),
                ("larkspur", True, None),
                ("larkspur C2001 only", True, "C2001"),
            ):
                elapsed, count = lint(directory, source, with_checker, only)
                runs[label].append(elapsed)
                found[label] = count
    floor = min(runs["floor"])
    print(f"{models} models x {fields} fields ({models * fields} field calls), best of 3")
    for label, times in runs.items():
        best = min(times)
        print(f"  {label:22s} {best:6.2f} s  {best / floor:4.2f}x floor  ({found[label]} messages)")
    extra = min(runs["larkspur"]) - floor
    print(f"  checker cost per field: {extra / (models * fields) * 1000:.2f} ms")


if __name__ == "__main__":
    main()
