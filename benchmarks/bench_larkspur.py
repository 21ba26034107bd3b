"""Times the model-field checker against the floor of pylint's own work.

pylint lints a generated models module (40 models of 20 fields each: CharField
null=True, IntegerField null=True, TextField blank=True, BooleanField
default=False and ForeignKey) three ways: with no checker registered
(astroid's build and pylint's walk: the floor), with the larkspur checker, and
with the checker but only C2001 enabled.  Django's modules are built once by a
warm-up lint, so every timed run pays only for the analysed module itself;
after each run the module is dropped from astroid's caches, so that no run
pays for what an earlier one left behind.  The three kinds take turns for
ROUNDS rounds (15 unless given); the best and the median of each are printed
with their ratios to the floor's: this machine's timings vary by a third from
run to run, so one run says little.  Not a test.

Time the modules as the wheel builds them (optimised): run against an
installed wheel, or build in place with
    BUILD_TYPE=Release tools/dev-build helpers shims checkers/larkspur
then
    PYTHONPATH=src .venv/bin/python benchmarks/bench_larkspur.py [MODELS] [FIELDS] [ROUNDS]
"""

import gc
import itertools
import statistics
import sys
import tempfile
import time
import warnings
from pathlib import Path

import astroid
from astroid import context as inference_context
import astroid.inference_tip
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

KINDS = {  # label -> (with the checker, the only code enabled)
    "floor": (False, None),
    "larkspur": (True, None),
    "larkspur C2001 only": (True, "C2001"),
}

_names = itertools.count()


def generate(models, fields):
    lines = ["from django.db import models", ""]
    for m in range(models):
        lines.append(f"class Model{m}(models.Model):")
        for f in range(fields):
            lines.append(f"    field_{f} = {FIELDS[f % len(FIELDS)]}")
        lines.append("")
    return "\n".join(lines) + "\n"


def forget(modname):
    """Drops the module `modname` and what inference kept of its nodes."""
    astroid.MANAGER.astroid_cache.pop(modname, None)

    def ours(node):
        root = getattr(node, "root", None)
        return root is not None and getattr(root(), "name", None) == modname

    for cache in (inference_context._INFERENCE_CACHE, sys.modules["astroid.inference_tip"]._cache):
        for key in [key for key in cache if ours(key[0]) or ours(key[-1])]:
            del cache[key]


def lint(directory, source, with_checker, only=None):
    """Lints `source` as a new module; answers the seconds taken and the
    number of messages."""
    modname = f"bench_models_{next(_names)}"
    path = Path(directory) / f"{modname}.py"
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
    count = len(linter.reporter.messages)
    del linter
    forget(modname)
    return elapsed, count


def main():
    models = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    fields = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    source = generate(models, fields)
    times = {label: [] for label in KINDS}
    found = {}
    with tempfile.TemporaryDirectory() as directory:
        lint(directory, generate(1, 5), True)  # builds Django's modules once
        for _ in range(rounds):
            for label, (with_checker, only) in KINDS.items():
                elapsed, found[label] = lint(directory, source, with_checker, only)
                times[label].append(elapsed)
    best_floor, median_floor = min(times["floor"]), statistics.median(times["floor"])
    print(f"{models} models x {fields} fields ({models * fields} field calls), {rounds} rounds")
    print(f"  {'':22s} {'best':>7s} {'ratio':>6s} {'median':>7s} {'ratio':>6s}")
    for label, runs in times.items():
        best, median = min(runs), statistics.median(runs)
        print(
            f"  {label:22s} {best:6.3f}s {best / best_floor:5.2f}x {median:6.3f}s {median / median_floor:5.2f}x"
            f"  ({found[label]} messages)"
        )
    extra = min(times["larkspur"]) - best_floor
    print(f"  checker cost per field (best): {extra / (models * fields) * 1000:.3f} ms")


if __name__ == "__main__":
    main()
