"""Compares the toolbox's token marks with asttokens' own marker.

For every Python file under the given directories, builds the annotated
tree with `helpers.build_atok`, records each node's `first_token` and
`last_token`, then removes the marks, lets asttokens mark the same tree and
reports every node whose marks differ (or that only one of them marks).

    PYTHONPATH=src .venv/bin/python tools/compare_marks.py DIR [DIR ...]
"""
import os
import sys
import time
import warnings

import asttokens

from quillon.staticanalysis import helpers


def nodes_of(tree):
    stack = [tree]
    while stack:
        node = stack.pop()
        yield node
        stack.extend(node.get_children())


def marks(tree):
    found = {}
    for node in nodes_of(tree):
        if "first_token" in vars(node):
            found[id(node)] = (node, node.first_token.index, node.last_token.index)
    return found


def compare(path, text):
    atok = helpers.build_atok(text, modname="m", absolute_path=path)
    reference = asttokens.ASTTokens(text)
    if atok.tokens != reference.tokens or atok._token_offsets != reference._token_offsets:
        first = next(
            (pair for pair in zip(atok.tokens, reference.tokens) if pair[0] != pair[1]),
            (len(atok.tokens), len(reference.tokens)),
        )
        return 0, [("tokens", first)]
    ours = marks(atok.tree)
    for node, _, _ in ours.values():
        del node.first_token, node.last_token
    atok.mark_tokens(atok.tree)
    theirs = marks(atok.tree)
    differences = []
    for key in ours.keys() | theirs.keys():
        a, b = ours.get(key), theirs.get(key)
        if a is None or b is None or a[1:] != b[1:]:
            node = (a or b)[0]
            differences.append((type(node).__name__, node.lineno, a and a[1:], b and b[1:]))
    return len(ours), differences


def main(directories):
    warnings.filterwarnings("ignore")
    files = nodes_total = failures = skipped = 0
    started = time.perf_counter()
    for directory in directories:
        for folder, _, names in os.walk(directory):
            for name in sorted(names):
                if not name.endswith(".py"):
                    continue
                path = os.path.join(folder, name)
                try:
                    with open(path, encoding="utf-8") as handle:
                        text = handle.read()
                except (UnicodeDecodeError, OSError):
                    skipped += 1
                    continue
                try:
                    count, differences = compare(path, text)
                except Exception as error:  # a text astroid does not parse
                    skipped += 1
                    continue
                files += 1
                nodes_total += count
                if differences:
                    failures += 1
                    print(path, differences[:5])
    print(f"{files} files, {nodes_total} nodes, {failures} files differ, {skipped} skipped, "
          f"{time.perf_counter() - started:.0f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
