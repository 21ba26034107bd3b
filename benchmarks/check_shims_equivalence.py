"""Checks that the shims' lazy registration infers what the build-time
registration inferred, on real code.

Builds every module of the named packages (Django and an application
installed beside it) twice, each time in a fresh subprocess so that the two
never share astroid's caches:

- "old": the registration that decided at build time.  With `--old-src`, the
  shims of an earlier build (`src/` of a checkout of the previous commit,
  built in place); without it, this checkout's shims with the old table
  re-registered from the public predicates (`looks_like_*`, which keep the
  build-time answers) and the public tips, and the old generic foreign-key
  scan (every call of a model class inferred) restated here.
- "new": this checkout's shims as they load.

Then, in both, every `Call` and `Attribute` node of the shapes the shims look
at (attribute `objects`; a method call named all, filter, exclude, first, last
or get) is inferred, in the same order, and its values described; and every
class node's `generic_foreign_key_field_names` is read.  The check passes when
every node infers to the same values (those the old predicates accepted and
those they did not) and every class carries the same names.

    .venv/bin/python benchmarks/check_shims_equivalence.py --python /tmp/shims-venv/bin/python \\
        --package django --package oscar [--old-src /tmp/shims-old/src]

Not a test: building Django whole takes minutes.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_shims import package_modules

REPO = Path(__file__).resolve().parent.parent
CALL_NAMES = {"all", "filter", "exclude", "first", "last", "get"}


# --- worker ---------------------------------------------------------------------------


def register_old_table_from_public_functions():
    """Replaces the shims' registration on astroid's manager by the build-time
    table: the public predicates, the public tips, the old generic-FK scan."""
    import astroid

    transforms = astroid.MANAGER._transform.transforms
    before = {cls: list(entries) for cls, entries in transforms.items()}
    from pylint.checkers.utils import safe_infer

    from quillon.staticanalysis import helpers, shims

    transforms.clear()
    transforms.update(before)

    def old_generic_fk_scan(node):
        names = []
        if helpers.is_model(node):
            for call in node.nodes_of_class(astroid.Call):
                value = safe_infer(call)
                if not value or getattr(value, "name", None) != "GenericForeignKey":
                    continue
                if call.keywords:
                    for keyword in call.keywords:
                        if keyword.arg == "fk_field" and isinstance(keyword.value, astroid.Const):
                            names.append(keyword.value.value)
                elif len(call.args) >= 2 and isinstance(call.args[1], astroid.Const):
                    names.append(call.args[1].value)
        node.generic_foreign_key_field_names = names
        return node

    tip = astroid.inference_tip
    register = astroid.MANAGER.register_transform
    register(astroid.ClassDef, old_generic_fk_scan, shims.looks_like_model)
    register(astroid.Call, tip(shims.apply_model_manager_lookup_shim), shims.looks_like_model_manager_lookup)
    register(astroid.Call, tip(shims.apply_queryset_lookup_shim), shims.looks_like_queryset_lookup)
    register(astroid.Call, tip(shims.apply_model_get_shim), shims.looks_like_model_get)
    register(astroid.Attribute, tip(shims.apply_model_manager_shim), shims.looks_like_model_manager)


def has_shape(node):
    import astroid

    if isinstance(node, astroid.Attribute):
        return node.attrname == "objects"
    return isinstance(node.func, astroid.Attribute) and node.func.attrname in CALL_NAMES


def describe(value):
    """A text that tells inferred values apart across processes."""
    import astroid
    from astroid import bases

    if value is astroid.Uninferable:
        return "Uninferable"
    kind = type(value).__name__
    if kind == "QuerySetNode":
        return "QuerySet[" + ", ".join(describe(e) for e in value.elts) + "]"
    if isinstance(value, bases.Proxy):
        proxied = value._proxied
        name = proxied.qname() if hasattr(proxied, "qname") else type(proxied).__name__
        return f"{kind} of {name}"
    if isinstance(value, astroid.Const):
        return f"Const {value.value!r}"
    if hasattr(value, "qname"):
        return f"{kind} {value.qname()}"
    return f"{kind} at {value.root().name}:{value.lineno}:{value.col_offset}"


def infer_described(node):
    import astroid

    try:
        return [describe(value) for value in node.infer()]
    except astroid.AstroidError as error:
        return [f"error {type(error).__name__}"]
    except RecursionError:
        return ["error RecursionError"]


def worker(mode, packages, output):
    import warnings

    warnings.simplefilter("ignore")
    sys.setrecursionlimit(10000)
    import astroid

    if mode == "public-old":
        register_old_table_from_public_functions()
    else:
        from quillon.staticanalysis import shims  # noqa: F401  (registers the table it has)

    trees = []
    start = time.perf_counter()
    for package in packages:
        for modname, path in package_modules(package):
            try:
                trees.append(astroid.MANAGER.ast_from_file(path, modname, source=True))
            except astroid.AstroidBuildingError:
                pass
    build_seconds = time.perf_counter() - start

    nodes, classes = [], {}
    start = time.perf_counter()
    for tree in trees:
        for node in tree.nodes_of_class((astroid.Call, astroid.Attribute, astroid.ClassDef)):
            key = f"{tree.name}:{node.lineno}:{node.col_offset}:{type(node).__name__}"
            if isinstance(node, astroid.ClassDef):
                classes[key] = getattr(node, "generic_foreign_key_field_names", None)
            elif has_shape(node):
                key += f":{node.end_lineno}:{node.end_col_offset}"
                tipped = node._explicit_inference is not None
                nodes.append([key, tipped, infer_described(node)])
    infer_seconds = time.perf_counter() - start
    with open(output, "w") as stream:
        json.dump({"modules": len(trees), "build_seconds": build_seconds,
                   "infer_seconds": infer_seconds, "nodes": nodes, "classes": classes}, stream)


# --- driver ---------------------------------------------------------------------------


def run_worker(python, mode, src, packages, output):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(src), env.get("PYTHONPATH")]))
    command = [python, __file__, "--worker", mode, "--output", output]
    for package in packages:
        command += ["--package", package]
    result = subprocess.run(command, capture_output=True, text=True, env=env, check=False)
    if result.returncode != 0:
        raise SystemExit(f"{mode} run failed:\n{result.stderr[-5000:]}")
    with open(output) as stream:
        return json.load(stream)


def compare(old, new, limit):
    failures = 0
    new_nodes = {key: values for key, _, values in new["nodes"]}
    counts = {"accepted": [0, 0], "other": [0, 0]}  # [same, different]
    for key, accepted, values in old["nodes"]:
        group = counts["accepted" if accepted else "other"]
        same = new_nodes.get(key) == values
        group[0 if same else 1] += 1
        if not same:
            failures += 1
            if failures <= limit:
                print(f"  differs: {key} ({'accepted' if accepted else 'not accepted'} by the old "
                      f"predicates)\n    old: {values}\n    new: {new_nodes.get(key)}")
    missing = set(new_nodes) - {key for key, _, _ in old["nodes"]}
    old_models = {k: v for k, v in old["classes"].items() if v is not None}
    new_models = {k: v for k, v in new["classes"].items() if v is not None}
    class_diffs = [k for k in set(old_models) | set(new_models) if old_models.get(k) != new_models.get(k)]
    for key in sorted(class_diffs)[:limit]:
        print(f"  classes differ: {key}\n    old: {old_models.get(key)}\n    new: {new_models.get(key)}")
    with_names = sum(1 for v in old_models.values() if v)
    print(f"modules built: old {old['modules']} in {old['build_seconds']:.1f} s, "
          f"new {new['modules']} in {new['build_seconds']:.1f} s")
    print(f"nodes of the shims' shapes: {len(old['nodes'])}; accepted by the old predicates: "
          f"{sum(counts['accepted'])} ({counts['accepted'][1]} infer differently); "
          f"not accepted: {sum(counts['other'])} ({counts['other'][1]} infer differently); "
          f"only in the new run: {len(missing)}")
    print(f"model classes: old {len(old_models)}, new {len(new_models)}, "
          f"{with_names} with generic foreign-key names; {len(class_diffs)} differ")
    return failures + len(class_diffs) + len(missing)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--package", action="append", help="top-level package to build (repeatable)")
    parser.add_argument("--python", default=sys.executable, help="interpreter that has them installed")
    parser.add_argument("--old-src", help="src/ of an in-place build of the previous shims")
    parser.add_argument("--limit", type=int, default=20, help="differences to print")
    parser.add_argument("--worker", choices=["old", "public-old", "new"], help=argparse.SUPPRESS)
    parser.add_argument("--output", help=argparse.SUPPRESS)
    args = parser.parse_args()
    packages = args.package or ["django"]
    if args.worker:
        worker(args.worker, packages, args.output)
        return

    with tempfile.TemporaryDirectory() as scratch:
        if args.old_src:
            old = run_worker(args.python, "old", args.old_src, packages, f"{scratch}/old.json")
        else:
            old = run_worker(args.python, "public-old", REPO / "src", packages, f"{scratch}/old.json")
        new = run_worker(args.python, "new", REPO / "src", packages, f"{scratch}/new.json")
    problems = compare(old, new, args.limit)
    print("equivalent" if problems == 0 else f"{problems} differences")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
