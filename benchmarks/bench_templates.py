"""Templates per second of the template checker and the static-tag fixer.

Runs over every .html file of a template tree (by default the templates that
ship with the installed Django: the admin, forms, and the other contrib apps;
any directories given on the command line instead), a few rounds each:

- the floor: each file read as text and fed to the standard library's
  HTMLParser with a start-tag callback that does nothing (the tokenizer is
  the bulk of the work);
- the checker: `Checker().check(files)`, reading the files itself;
- the fixer: `build_transformer_visitor(["C7001"], ...).visit(text)` per
  template held in memory.

Also prints the number of templates and findings, and how many templates the
fixer changed: a robustness run over real templates ends without an exception.
Not a test.

    PYTHONPATH=src .venv/bin/python benchmarks/bench_templates.py [DIR ...]
"""

import collections
import html.parser
import pathlib
import sys
import time

import django

from quillon.staticanalysis.checkers import templates


class Floor(html.parser.HTMLParser):
    CDATA_CONTENT_ELEMENTS = ("script", "style")

    def handle_starttag(self, tag, attrs):
        pass


def best_of(run, rounds=5):
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main(argv):
    roots = [pathlib.Path(arg) for arg in argv] or [pathlib.Path(django.__file__).parent]
    files = sorted(str(path) for root in roots for path in root.rglob("*.html"))
    if not files:
        sys.exit("no .html files under " + ", ".join(map(str, roots)))
    texts = [pathlib.Path(path).read_text(encoding="utf-8", errors="replace") for path in files]
    size = sum(map(len, texts))
    print(f"{len(files)} templates, {size / 1e6:.2f} M characters, under {', '.join(map(str, roots))}")

    def floor():
        parser = Floor()
        for path in files:
            with open(path, encoding="utf-8", errors="replace") as file:
                parser.feed(file.read())
            parser.reset()

    checker = templates.Checker()
    visitor = templates.build_transformer_visitor(["C7001"], {"STATIC_URL": "/static/"})

    def fixer():
        for text in texts:
            visitor.visit(text)

    timings = {
        "tokenizer floor": best_of(floor),
        "checker": best_of(lambda: checker.check(files)),
        "fixer": best_of(fixer),
    }
    base = timings["tokenizer floor"]
    for name, seconds in timings.items():
        print(f"{name:16} {len(files) / seconds:10.0f} templates/s   {seconds * 1e3:8.1f} ms   x{seconds / base:.2f} floor")

    counts = collections.Counter(m["message-id"] for m in checker.messages)
    changed = sum(visitor.visit(text) != text for text in texts)
    print(f"findings: {len(checker.messages)} {dict(sorted(counts.items()))}; templates the fixer changes: {changed}")


if __name__ == "__main__":
    main(sys.argv[1:])
