"""Times the token-annotated tree builder on a large generated module.

Builds the tree of a module of a few thousand lines (models, functions, blank
lines and comments) with and without placeholders and prints the times; the
difference is the cost of the placeholder pass.  It also times the tokens
and marks alone, against asttokens making them for the same text and tree.
Not a test.

    PYTHONPATH=src .venv/bin/python benchmarks/bench_build_atok.py [BLOCKS]
"""

import sys
import time

import asttokens

from quillon.staticanalysis import helpers

MODEL = '''
# Model number {n}: a comment line
class Thing{n}(models.Model):
    """A model."""

    name = models.CharField(max_length=10, null=True)
    # the owner
    owner = models.ForeignKey("auth.User", on_delete=models.CASCADE)

    def describe(self):
        # explain it
        text = "thing %s" % self.name

        return text  # trailing comment


def helper_{n}(value):
    values = [
        value,

        value + 1,
    ]
    # left margin comment
    return values

'''


def generate(blocks):
    return "from django.db import models\n" + "".join(MODEL.format(n=n) for n in range(blocks))


def best_of(work, repeat=3):
    """Best of `repeat` runs (the garbage collector makes single runs noisy)."""
    best = result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def timed(source, parse_non_code, repeat=3):
    return best_of(
        lambda: helpers.build_atok(source, modname="bench_module", parse_non_code=parse_non_code), repeat
    )


def main():
    blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 150
    source = generate(blocks)
    lines = source.count("\n")
    timed(source, False, repeat=1)  # warm up: loads the shims and Django's sources
    plain, plain_atok = timed(source, False)
    full, atok = timed(source, True)
    print(f"module: {lines} lines, {len(atok.extra_line_map)} placeholders")
    print(f"build_atok without placeholders: {plain:.3f} s")
    print(f"build_atok with placeholders:    {full:.3f} s")
    print(f"difference (placeholder pass):   {full - plain:.3f} s")

    # asttokens' own tokens and marks for the same text and tree.
    tree = plain_atok.tree
    theirs, _ = best_of(lambda: asttokens.ASTTokens(source, tree=tree))
    print(f"asttokens' own tokens and marks: {theirs:.3f} s (the whole build above: {plain:.3f} s)")


if __name__ == "__main__":
    main()
