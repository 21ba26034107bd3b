"""Times the project fix driver against one lint of the same files, on a real
Django project.  Not a test.

Each measurement runs in a fresh interpreter with the project's directory as
the working directory and on the import path, as a runner sets it up, and
reports its time and the process's peak memory:

- lint: one `checker.get_messages` over the first N Python files of the
  project (in discovery order), jobs=1;
- transform_files: `transformer.transform_files` over the same files, every
  text it yields taken (it makes one `transform_code` call, with its own
  in-memory lint, per file);
- lint x3: three `get_messages` runs over the same files in one process,
  with the time of each and the number of the project's module trees still
  alive after each (the trees of an unchanged project are built once).

The goal: transform_files at most 1.5 times one lint.

    PYTHONPATH=src .venv/bin/python benchmarks/bench_transform_files.py PROJECT_DIR [N]
"""

import json
import subprocess
import sys
import textwrap

from checkout import checkout_env

PRELUDE = """
import gc, json, os, resource, sys, time, unittest.mock, warnings
warnings.filterwarnings("ignore")
root = os.getcwd()
sys.path.insert(0, root)
import astroid
from quillon.staticanalysis import checker, meta, transformer
checker.Progress = unittest.mock.MagicMock  # no progress display
count = int(sys.argv[1])
files = [path for path in meta.get_files_to_check_in_project(["."], project_root=root) if path.endswith(".py")]
files = files[:count]

def trees():
    gc.collect()
    return sum(1 for obj in gc.get_objects()
               if type(obj) is astroid.nodes.Module and isinstance(obj.file, str) and obj.file.startswith(root))

def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
"""

MODES = {
    "lint": """
        start = time.perf_counter()
        records = checker.get_messages(root, dict.fromkeys(files), jobs=1)
        print(json.dumps({"seconds": time.perf_counter() - start, "records": len(records), "peak_mb": peak()}))
    """,
    "transform_files": """
        start = time.perf_counter()
        fixed = list(transformer.transform_files(root, files))
        print(json.dumps({"seconds": time.perf_counter() - start, "fixed": len(fixed), "peak_mb": peak()}))
    """,
    "lint x3": """
        runs = []
        for _ in range(3):
            start = time.perf_counter()
            checker.get_messages(root, dict.fromkeys(files), jobs=1)
            runs.append([round(time.perf_counter() - start, 2), trees(), peak()])
        print(json.dumps({"runs [seconds, trees, peak_mb]": runs}))
    """,
}


def measure(project, count, mode):
    code = PRELUDE + textwrap.dedent(MODES[mode])
    result = subprocess.run([sys.executable, "-c", code, str(count)], cwd=project, env=checkout_env(), capture_output=True, text=True)
    if result.returncode:
        sys.exit(f"{mode} failed:\n{result.stderr[-3000:]}")
    return json.loads(result.stdout.strip().splitlines()[-1])


def main(argv):
    if not 1 <= len(argv) <= 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    project, count = argv[0], int(argv[1]) if len(argv) > 1 else 120
    results = {mode: measure(project, count, mode) for mode in MODES}
    for mode, result in results.items():
        print(f"{mode:16} {json.dumps(result)}")
    ratio = results["transform_files"]["seconds"] / results["lint"]["seconds"]
    print(f"transform_files / lint: {ratio:.2f}x (goal: at most 1.5x)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
