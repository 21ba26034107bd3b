"""Times building the modules of a Django application with astroid, with and
without the inference shims loaded.

Every module of the named package (found on the interpreter's path, so install
the application into a scratch venv that has the project's pinned
dependencies) is built through astroid's process-wide manager, once with only
astroid, pylint and the toolbox imported and once with the shims imported as
well.  Each measurement runs in a fresh subprocess, so the two never share
astroid's module cache; the best of several runs of each is kept and the
ratio printed.  Not a test.

    /tmp/shims-venv/bin/python benchmarks/bench_shims.py --package oscar
    .venv/bin/python benchmarks/bench_shims.py --python /tmp/shims-venv/bin/python --package allauth

The package's modules of its own (`src/` of this checkout) are put ahead on
PYTHONPATH for the subprocesses.
"""

import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

from checkout import checkout_env


def package_modules(package):
    """(dotted name, path) of every Python file of `package`, sorted by path."""
    import importlib.util

    found = importlib.util.find_spec(package)
    if found is None or not found.submodule_search_locations:
        raise SystemExit(f"{package}: no such package on this interpreter's path")
    root = Path(list(found.submodule_search_locations)[0])
    modules = []
    for path in sorted(root.rglob("*.py")):
        parts = list(path.relative_to(root.parent).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        modules.append((".".join(parts), str(path)))
    return modules


def worker(mode, package):
    """Builds every module of `package` once and prints the figures as JSON."""
    import warnings

    warnings.simplefilter("ignore")
    import astroid
    from pylint.checkers import utils  # noqa: F401  (imported by the shims too)

    from quillon.staticanalysis import helpers  # noqa: F401

    if mode == "shims":
        from quillon.staticanalysis import shims  # noqa: F401  (registers the transforms)
    modules = package_modules(package)
    failed = 0
    start = time.perf_counter()
    for modname, path in modules:
        try:
            astroid.MANAGER.ast_from_file(path, modname, source=True)
        except astroid.AstroidBuildingError:
            failed += 1
    elapsed = time.perf_counter() - start
    print(json.dumps({"seconds": elapsed, "modules": len(modules), "failed": failed,
                      "cached": len(astroid.MANAGER.astroid_cache)}))


def measure(python, mode, package):
    result = subprocess.run(
        [python, __file__, "--worker", mode, "--package", package],
        capture_output=True, text=True, env=checkout_env(), check=False,
    )
    if result.returncode != 0:
        raise SystemExit(f"{mode} run failed:\n{result.stderr}")
    return json.loads(result.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--package", default="oscar", help="top-level package of the application")
    parser.add_argument("--python", default=sys.executable, help="interpreter that has it installed")
    parser.add_argument("--runs", type=int, default=3, help="runs of each mode; the best counts")
    parser.add_argument("--worker", choices=["plain", "shims"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.worker, args.package)
        return

    best = {}
    for run in range(args.runs):
        for mode in ("plain", "shims"):  # interleaved, so drift hits both alike
            figures = measure(args.python, mode, args.package)
            print(f"run {run + 1} {mode:5}: {figures['seconds']:7.2f} s "
                  f"({figures['modules']} modules, {figures['failed']} not built, "
                  f"{figures['cached']} in astroid's cache)")
            if mode not in best or figures["seconds"] < best[mode]["seconds"]:
                best[mode] = figures
    plain, shims = best["plain"]["seconds"], best["shims"]["seconds"]
    print(f"best of {args.runs}: without shims {plain:.2f} s, with shims {shims:.2f} s, "
          f"ratio {shims / plain:.2f}x (goal at most 1.30x)")


if __name__ == "__main__":
    main()
