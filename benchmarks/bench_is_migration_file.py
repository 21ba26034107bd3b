"""Times `helpers.is_migration_file` on large modules.

The checkers ask the question for every call and keyword node of a module,
and the answer is computed anew at each call, so the cost of one call times
the number of nodes is what a lint of the module pays.  Two modules:

- a class-less module of simple statements and control flow, where every
  call has to walk the whole module to find that there is no class;
- a model module, where the first class decides (it is a model, not a
  migration), so the cost is that of one MRO test.

Prints the time of N calls on each.  Not a test.

    PYTHONPATH=src .venv/bin/python benchmarks/bench_is_migration_file.py [N] [LINES]
"""

import sys
import time

import astroid
from astroid import nodes

from quillon.staticanalysis import helpers

PLAIN_BLOCK = """\
x{n} = foo({n}, bar(baz={n}), [spam(i) for i in range({n})])
if x{n}:
    y{n} = {{"a": call({n}), "b": other(key={n})}}
else:
    for item in items({n}):
        total = total + work(item, scale={n})
"""

MODEL_BLOCK = '''\


class Thing{n}(models.Model):
    """A model."""

    name = models.CharField(max_length=10, null=True)
    owner = models.ForeignKey("auth.User", on_delete=models.CASCADE)

    def describe(self):
        return "thing %s" % self.name
'''


def plain_module(lines):
    blocks = max(1, lines // PLAIN_BLOCK.count("\n"))
    return "".join(PLAIN_BLOCK.format(n=n) for n in range(blocks))


def model_module(lines):
    blocks = max(1, lines // MODEL_BLOCK.count("\n"))
    return "from django.db import models\n" + "".join(MODEL_BLOCK.format(n=n) for n in range(blocks))


def timed(calls, repeat=3):
    """Best of `repeat` runs over `calls` (single runs are noisy)."""
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        for node in calls:
            helpers.is_migration_file(node)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    for label, source in (("class-less module", plain_module(lines)), ("model module", model_module(lines))):
        module = astroid.parse(source)
        calls = list(module.nodes_of_class(nodes.Call))[:count]
        helpers.is_migration_file(module)  # warm up: loads Django's sources for the MRO test
        elapsed = timed(calls)
        print(
            f"{label}: {source.count(chr(10))} lines, {len(calls)} calls: "
            f"{elapsed:.3f} s ({elapsed / len(calls) * 1e6:.0f} us per call)"
        )


if __name__ == "__main__":
    main()
