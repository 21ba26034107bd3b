"""Whether each module's answer is its own, over real Django application
sources (each directory a project root: working directory and import path).

- The whole application is linted by `checker.get_messages` in a fresh
  process with one worker and the files sorted, again with four workers,
  with one worker and the files in the order the project file scan yields
  them, and (with --reversed) with one worker and the files in the reverse
  of the sorted order: the records must be equal.
- Each module is then linted alone, in a process that has built nothing of
  the application (a fork of this process, which has only warmed Django's
  own modules up): its records must equal the whole run's records of that
  module.
- With --fixes, the fix driver `transform_files` likewise: each module's
  fixed text alone must equal its fixed text in the whole-application run.

Every difference is printed (path, then the records only one side has),
with a summary line per directory: how many modules differ (each counted
once), and how many in each comparison.  Not a test.

    PYTHONPATH=src .venv/bin/python tools/determinism.py [--fixes] [--reversed] [--workers N] DIR [DIR ...]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import traceback
import warnings

warnings.filterwarnings("ignore")

HERE = os.path.abspath(__file__)


def record_key(record):
    """A record as a comparable, printable text."""
    return json.dumps([record.get("path"), record.get("line"), record.get("column"), record.get("message-id"),
                       record.get("message")], sort_keys=True, default=repr)


def import_engine():
    """Imports the engine, and so what it stands on (pylint, astroid,
    black ...), before a project root goes first on the import path: there a
    top-level module of the project would stand in for the standard module of
    its name (netbox's `secrets` package for the one black imports)."""
    from quillon.staticanalysis import checker, meta, transformer  # noqa: F401


def enter(root):
    import_engine()
    os.chdir(root)
    sys.path.insert(0, root)


def application_files(root, order="sorted"):
    """The files of the application, sorted, in the reverse of that, or as
    the project file scan yields them ("scan")."""
    from quillon.staticanalysis import meta

    files = list(meta.get_files_to_check_in_project(["."], project_root=root))
    if order != "scan":
        files.sort(reverse=order == "reversed")
    return files


def lint(root, files, jobs):
    """{path: sorted record texts} of one `get_messages` call over `files`."""
    from quillon.staticanalysis import checker

    by_path = {path: [] for path in files}
    for record in checker.get_messages(root, dict.fromkeys(files), jobs=jobs):
        by_path.setdefault(record["path"], []).append(record_key(record))
    return {path: sorted(keys) for path, keys in by_path.items()}


def fix(root, files):
    """{path: fixed text} of one `transform_files` call over `files` (only
    the paths a fix changes)."""
    from quillon.staticanalysis import transformer

    return {path: text for text, path in transformer.transform_files(root, list(files))}


def whole(root, what, jobs, output, order="sorted"):
    """Writes the whole application's answer, in this (fresh) process, as
    JSON to the file `output`, the files taken in `order` (as
    `application_files` takes them)."""
    enter(root)
    files = application_files(root, order)
    answer = lint(root, files, jobs) if what == "lint" else fix(root, files)
    with open(output, "w", encoding="utf-8") as file:
        json.dump(answer, file)


def whole_in_fresh_process(root, what, jobs, order="sorted"):
    start = time.perf_counter()
    with tempfile.TemporaryDirectory() as scratch:
        output = os.path.join(scratch, "answer.json")
        result = subprocess.run([sys.executable, HERE, "--whole", what, str(jobs), root, output, order],
                                capture_output=True, text=True, env=child_environment())
        if result.returncode:
            raise RuntimeError(f"{root}: whole {what} run (jobs {jobs}, {order} order) failed:\n"
                               f"{result.stderr[-4000:]}")
        with open(output, encoding="utf-8") as file:
            return json.load(file), time.perf_counter() - start


def child_environment():
    """This process's environment, with the package found where this process
    found it (PYTHONPATH may name it relative to another directory)."""
    import quillon.staticanalysis

    package_root = os.path.dirname(os.path.dirname(os.path.dirname(quillon.staticanalysis.__file__)))
    path = os.pathsep.join([package_root] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    return dict(os.environ, PYTHONPATH=path, PYTHONWARNINGS="ignore")


def warm_up():
    """Builds Django's model, field and query-set modules once, in a project
    of its own, so that each fork starts from them and builds only the
    application's modules."""
    from quillon.staticanalysis import checker

    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "warm.py"), "w", encoding="utf-8") as file:
            file.write("from django.db import models\n\n\nclass Warm(models.Model):\n"
                       "    other = models.ForeignKey('self', on_delete=models.CASCADE)\n\n\n"
                       "def f():\n    return Warm.objects.filter().first().other.pk\n")
        cwd = os.getcwd()
        os.chdir(scratch)
        try:
            checker.get_messages(scratch, {"warm.py": None}, jobs=0)
        finally:
            os.chdir(cwd)


def child(root, path, what, output):
    """A forked child's work: `path` linted (or fixed) alone, its answer
    written to the file `output`.  The child never returns: it ends with
    os._exit whatever fails, also the writing of its answer (which the parent
    then reports as missing), so that it never goes on in the parent's loop."""
    status = 1
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        try:
            enter(root)
            answer = lint(root, [path], 0).get(path, []) if what == "lint" else fix(root, [path]).get(path)
            data = json.dumps({"answer": answer})
        except BaseException:  # noqa: BLE001  (reported as the module's answer)
            data = json.dumps({"error": traceback.format_exc()})
        with open(output, "w", encoding="utf-8") as out:
            out.write(data)
        status = 0
    finally:
        os._exit(status)


def alone(root, paths, what, workers):
    """{path: answer} of each of `paths` linted (or fixed) alone, each in a
    fork of this process, `workers` at a time.  A child writes its answer to
    a file of its own (a pipe would hold a long fixed text back until the
    parent read it, while the parent waits for the child to end)."""
    answers, running = {}, {}
    pending = list(paths)
    with tempfile.TemporaryDirectory() as scratch:
        while pending or running:
            while pending and len(running) < workers:
                path = pending.pop()
                output = os.path.join(scratch, f"{len(pending)}.json")
                pid = os.fork()
                if pid == 0:  # the child: one module, then out without cleanup
                    child(root, path, what, output)
                running[pid] = (path, output)
            pid, _ = os.wait()
            path, output = running.pop(pid)
            try:
                with open(output, encoding="utf-8") as file:
                    answers[path] = json.load(file)
            except (OSError, ValueError):
                answers[path] = {"error": "the child ended without an answer"}
    return answers


def compare(root, what, workers, reverse=False):
    """Prints the differences of one directory; answers how many modules
    differ or raised alone, each counted once."""
    one, seconds_one = whole_in_fresh_process(root, what, 1)
    # The paths that differ from the jobs 1 run, by comparison.
    differing = {}
    if what == "lint":
        others = {"jobs 4": whole_in_fresh_process(root, what, 4),
                  "scan order": whole_in_fresh_process(root, what, 1, "scan")}
        if reverse:
            others["reversed"] = whole_in_fresh_process(root, what, 1, "reversed")
        for name, (other, _) in others.items():
            differing[name] = set()
            for path in sorted(set(one) | set(other)):
                if one.get(path, []) != other.get(path, []):
                    differing[name].add(path)
                    show(path, "jobs 1", one.get(path, []), name, other.get(path, []))
        timing = ", ".join([f"jobs 1 {seconds_one:.0f}s"] + [f"{name} {seconds:.0f}s"
                                                           for name, (_, seconds) in others.items()])
        paths = [path for path in one if path.endswith((".py", ".html"))]
    else:
        timing = f"whole {seconds_one:.0f}s"
        enter(root)
        paths = [path for path in application_files(root) if path.endswith(".py")]
        os.chdir(os.path.dirname(HERE))
        sys.path.remove(root)
    start = time.perf_counter()
    answers = alone(root, paths, what, workers)
    raised = set()
    differing["alone"] = set()
    for path in sorted(answers):
        answer = answers[path]
        if "error" in answer:
            raised.add(path)
            print(f"  {path}: raised alone:\n{answer['error']}")
            continue
        expected = one.get(path, [] if what == "lint" else None)
        if answer["answer"] != expected:
            differing["alone"].add(path)
            if what == "lint":
                show(path, "whole", expected, "alone", answer["answer"])
            else:
                print(f"  {path}: fixed text alone differs from the whole run's")
    records = sum(len(keys) for keys in one.values()) if what == "lint" else len(one)
    counted = "records" if what == "lint" else "fixed modules"
    differ = set().union(*differing.values())
    each = ", ".join(f"{name} {len(found)}" for name, found in differing.items())
    print(f"{root}: {what}: {len(paths)} modules, {records} {counted}, {len(differ)} differ ({each}), "
          f"{len(raised)} raised; {timing}, alone {time.perf_counter() - start:.0f}s", flush=True)
    return len(differ | raised)


def show(path, left_name, left, right_name, right):
    print(f"  {path}:")
    for key in sorted(set(left) - set(right)):
        print(f"    only {left_name}: {key}")
    for key in sorted(set(right) - set(left)):
        print(f"    only {right_name}: {key}")


def main(argv):
    if argv[:1] == ["--whole"]:
        whole(argv[3], argv[1], int(argv[2]), argv[4], argv[5])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fixes", action="store_true", help="compare the fix driver's texts too")
    parser.add_argument("--reversed", action="store_true",
                        help="also lint the whole application with the files in the reverse of the sorted order")
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    parser.add_argument("directories", nargs="+")
    args = parser.parse_args(argv)
    warm_up()
    differing = 0
    for directory in args.directories:
        root = os.path.abspath(directory)
        for what in ("lint", "fix") if args.fixes else ("lint",):
            differing += compare(root, what, args.workers, args.reversed)
            os.chdir(os.path.dirname(HERE))
            while root in sys.path:
                sys.path.remove(root)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
