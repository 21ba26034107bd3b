"""Writes the fixes into copies of real Django applications and checks that
each copy still imports and loads its URLs as the original does.  Not a test.

For each application directory: the tree is copied under OUT, the in-place
fix driver `trasform_files_in_place` runs over the whole copy (its root the
working directory and first on the import path, as for a runner), and then
tools/import_check.py compares the original with the fixed copy in the
environment given by --python (where the applications are installed).
Printed per application: the files written, the `reverse_lazy` calls that
became `reverse` (file and line), and import_check's verdict; the exit status
is 1 when a copy no longer imports or loads as its original.

    PYTHONPATH=src .venv/bin/python tools/fix_and_import.py --python ENV/bin/python --out /tmp/fixed DIR [DIR ...]
"""

import argparse
import difflib
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINE = """
import os, sys, warnings
warnings.filterwarnings("ignore")
from quillon.staticanalysis import transformer
root = os.getcwd()
sys.path.insert(0, root)
written = transformer.trasform_files_in_place(root, None)
with open(os.environ["QUILLON_WRITTEN"], "w", encoding="utf-8") as file:
    file.write("\\n".join(map(str, written)))
"""


def reverse_turns(original, fixed, written):
    """(path, line) of each line of the fixed files where `reverse(` stands in
    place of `reverse_lazy(`."""
    turns = []
    for path in written:
        with open(os.path.join(original, path), encoding="utf-8", errors="replace") as file:
            before = file.read().splitlines()
        with open(os.path.join(fixed, path), encoding="utf-8", errors="replace") as file:
            after = file.read().splitlines()
        matcher = difflib.SequenceMatcher(None, before, after, autojunk=False)
        for tag, i1, i2, j1, j2 in matcher.get_opcodes():
            if tag == "equal":
                continue
            lost = sum(line.count("reverse_lazy(") for line in before[i1:i2])
            kept = sum(line.count("reverse_lazy(") for line in after[j1:j2])
            if lost > kept:
                turns.append((path, j1 + 1))
    return turns


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--python", required=True, help="the interpreter of the applications' environment")
    parser.add_argument("--out", required=True, help="where the fixed copies go")
    parser.add_argument("directories", nargs="+")
    options = parser.parse_args(argv)
    broken = 0
    for directory in options.directories:
        original = os.path.abspath(directory)
        fixed = os.path.join(os.path.abspath(options.out), os.path.basename(original.rstrip("/")))
        shutil.rmtree(fixed, ignore_errors=True)
        shutil.copytree(original, fixed, symlinks=True)
        started = time.time()
        listing = fixed + ".written"
        run = subprocess.run([sys.executable, "-c", ENGINE], cwd=fixed, capture_output=True, text=True,
                             env={**os.environ, "PYTHONPATH": os.path.join(os.path.dirname(HERE), "src"),
                                  "QUILLON_WRITTEN": listing})
        if run.returncode:
            print(f"{directory}: the fix driver failed\n{run.stderr[-3000:]}")
            broken += 1
            continue
        with open(listing, encoding="utf-8") as file:
            written = file.read().split()
        print(f"{directory}: {len(written)} files written in {time.time() - started:.0f} s")
        for path in written:
            if not path.endswith(".py"):
                continue
            try:
                with open(os.path.join(fixed, path), "rb") as file:
                    compile(file.read(), path, "exec")
            except (SyntaxError, ValueError) as error:
                print(f"    does not compile: {path}: {error}")
                broken += 1
        for path, line in reverse_turns(original, fixed, written):
            print(f"    reverse_lazy -> reverse: {path}:{line}")
        check = subprocess.run([options.python, os.path.join(HERE, "import_check.py"), original, fixed],
                               capture_output=True, text=True)
        print("    " + check.stdout.strip().replace("\n", "\n    "))
        broken += check.returncode != 0
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
