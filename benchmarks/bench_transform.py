"""Times the source fix driver against one lint of the same text.

A generated models module of about 1,000 lines (models with comments, blank
lines, fields that the model-field fixes change and fields they leave alone,
and methods whose query-set code the query-set fixes change) is fixed with
`transform_code` and linted once with the engine's in-memory linter, as
`transform_code` itself lints it.  Django's own modules are built by a warm-up
run first, and each timed run uses a new module name.  Prints the best of
three runs of each, the ratio (the goal: under 2x) and where the driver's own
time goes (tree build, fixes, printing, formatting).  Not a test.

    PYTHONPATH=src .venv/bin/python benchmarks/bench_transform.py [LINES]
"""

import itertools
import sys
import time
import unittest.mock
import warnings

from astroid.transforms import TransformVisitor

from quillon.staticanalysis import checker, helpers, suggest, transformer

# No progress display for each in-memory lint.
checker.Progress = unittest.mock.MagicMock

warnings.filterwarnings("ignore")

SETTINGS = "shop.settings"

MODEL = '''\
class Product{n}(models.Model):
    """Product line {n}."""

    # Shown in the catalogue.
    name = models.CharField(max_length=100, null=True)  # legacy rows
    code = models.CharField(max_length=20, unique=True)
    description = models.TextField(blank=True)
    in_stock = models.NullBooleanField()
    price = models.DecimalField(max_digits=8, decimal_places=2, default=None, null=True)
    supplier = models.ForeignKey("shop.Supplier", on_delete=models.CASCADE, related_name="products_{n}")
    created = models.DateTimeField(auto_now_add=True)

    class Meta:
        ordering = ["name"]

    def __str__(self):
        return self.name or ""

    def siblings(self):
        others = Product{n}.objects.filter(supplier=self.supplier)
        if others.count():
            return len(others)
        return 0

'''


def generate(lines):
    text = '"""Generated models of a shop."""\nfrom django.db import models\n\n\n'
    for n in itertools.count():
        if text.count("\n") >= lines:
            return text
        text += "\n" + MODEL.format(n=n)


_names = itertools.count()


def path():
    return f"shop/bench_models_{next(_names)}.py"


def lint(code):
    linter = checker.create_linter(linter_class=checker.CodeLinter)
    linter.set_option("settings-files", [SETTINGS])
    linter.check(code, files_or_modules=[path()])
    return linter.reporter.messages


def fix(code):
    return transformer.transform_code(code, path(), SETTINGS)


def stages(code):
    """The driver's own steps, timed one by one (the fixes as in the driver)."""
    times = {}
    start = time.perf_counter()
    name = path()
    atok = helpers.build_atok(code, modname=name[:-3].replace("/", "."), absolute_path=name, parse_non_code=True)
    times["tree"] = time.perf_counter() - start

    visitor = TransformVisitor()
    original = transformer.TransformVisitor
    transformer.TransformVisitor = lambda: visitor
    try:
        # Registers the fixes on `visitor` and runs everything once; only the
        # registrations are kept.
        transformer.transform_code("x = 1\n", name, SETTINGS)
    finally:
        transformer.TransformVisitor = original
    start = time.perf_counter()
    visitor.visit(atok.tree)
    times["fixes"] = time.perf_counter() - start

    start = time.perf_counter()
    printed = suggest.node_as_string(atok=atok, node=atok.tree)
    times["print"] = time.perf_counter() - start

    start = time.perf_counter()
    suggest.format_code(printed, indentation="", code_style={"line_length": 79}, comma_character_target=code)
    times["format"] = time.perf_counter() - start
    return times


def best(function, code, runs=3):
    timings = []
    for _ in range(runs):
        start = time.perf_counter()
        function(code)
        timings.append(time.perf_counter() - start)
    return min(timings)


def main():
    lines = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    code = generate(lines)
    fix(code)  # warm-up: Django's modules
    linted = best(lint, code)
    fixed = best(fix, code)
    text, reasons = fix(code)
    print(f"{code.count(chr(10))} lines; {len(reasons)} codes found; {len(text.splitlines())} lines after the fixes")
    print(f"lint once:       {linted:7.3f} s")
    print(f"transform_code:  {fixed:7.3f} s  ({fixed / linted:.2f}x the lint; goal under 2x)")
    runs = [stages(code) for _ in range(3)]
    parts = {name: min(run[name] for run in runs) for name in runs[0]}
    print("  of which " + ", ".join(f"{name} {seconds:.3f} s" for name, seconds in parts.items()) + " (plus the lint)")


if __name__ == "__main__":
    main()
