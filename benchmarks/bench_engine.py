"""Times the engine's analysis of a real Django application against pylint's
default checkers and against astroid building the same modules (the floor).

Each measurement runs in a fresh interpreter (no shared astroid cache) with the
application's directory as the working directory and on the import path, as a
runner would set it up; the peak memory of that process is reported with it:

- floor: astroid builds every module of the application, the shims loaded (as
  the engine always has them);
- engine: `checker.get_messages` over every Python file and template, with
  jobs=1 and with jobs=4;
- pylint: pylint's own default checkers over the same Python files.

    PYTHONPATH=src .venv/bin/python benchmarks/bench_engine.py APP_DIR [--skip-pylint]

APP_DIR is a directory holding the application's sources, e.g. an unpacked
sdist's package directory.  Not a test.
"""

import json
import subprocess
import sys
import textwrap
import time
from pathlib import Path

from checkout import checkout_env

PRELUDE = """
import json, os, resource, sys, time, warnings
warnings.filterwarnings("ignore")
sys.path.insert(0, os.getcwd())
files = [str(p) for p in sorted(__import__("pathlib").Path(".").rglob("*.py"))]
"""

FLOOR = """
import astroid
from quillon.staticanalysis import shims  # noqa: F401
start = time.perf_counter()
for path in files:
    try:
        astroid.MANAGER.ast_from_file(path, source=True)
    except Exception:
        pass
result = {"seconds": time.perf_counter() - start}
"""

ENGINE = """
from quillon.staticanalysis import checker, meta
found = meta.get_files_to_check_in_project(["."], project_root=os.getcwd())
start = time.perf_counter()
messages = checker.get_messages(os.getcwd(), found, jobs=JOBS)
result = {"seconds": time.perf_counter() - start, "files": len(found),
          "findings": len(messages),
          "fatal": sum(1 for m in messages if m.get("type") == "fatal")}
"""

PYLINT = """
from pylint.lint import Run
from pylint.reporters import CollectingReporter
start = time.perf_counter()
run = Run(["--persistent=n", "--reports=n", "--jobs=1", *files], reporter=CollectingReporter(), exit=False)
result = {"seconds": time.perf_counter() - start, "findings": len(run.linter.reporter.messages)}
"""

EPILOGUE = """
result["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
result["modules"] = len(files)
print("RESULT " + json.dumps(result))
"""


def measure(app, body):
    script = textwrap.dedent(PRELUDE) + textwrap.dedent(body) + textwrap.dedent(EPILOGUE)
    proc = subprocess.run([sys.executable, "-c", script], cwd=app, env=checkout_env(), capture_output=True, text=True)
    for line in proc.stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    raise RuntimeError(proc.stderr[-3000:])


def main():
    app = Path(sys.argv[1]).resolve()
    skip_pylint = "--skip-pylint" in sys.argv
    started = time.perf_counter()
    floor = measure(app, FLOOR)
    print(f"{app.name}: {floor['modules']} modules")
    print(f"  floor (astroid build)   {floor['seconds']:7.1f} s  peak {floor['peak_mb']:6.0f} MB")
    runs = {}
    for jobs in (1, 4):
        runs[jobs] = run = measure(app, ENGINE.replace("JOBS", str(jobs)))
        print(f"  engine jobs={jobs}          {run['seconds']:7.1f} s  peak {run['peak_mb']:6.0f} MB  "
              f"{run['seconds'] / floor['seconds']:4.2f}x floor  {run['findings']} records, {run['fatal']} fatal")
    if not skip_pylint:
        pylint = measure(app, PYLINT)
        print(f"  pylint default checkers {pylint['seconds']:7.1f} s  peak {pylint['peak_mb']:6.0f} MB  "
              f"engine is {runs[1]['seconds'] / pylint['seconds']:4.2f}x pylint")
    print(f"  jobs=4 against jobs=1: {runs[4]['seconds'] / runs[1]['seconds']:4.2f}x")
    print(f"  ({time.perf_counter() - started:.0f} s in all)")


if __name__ == "__main__":
    main()
