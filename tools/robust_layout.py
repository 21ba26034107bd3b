"""Lints real Django application sources with the model-layout checker and the
admin placement checker alone, through a real pylint linter, and counts what
happens: files linted, findings by code, files that do not parse, and crashes
(pylint's fatal F messages, which is how it reports an error raised by a
checker, and errors raised out of the lint itself).  Not a test.

Each directory argument is walked for .py files and linted by a linter of its
own; pylint names each module from the packages above it, so an app's admin
modules keep their dotted names.  Exits 1 when anything crashed.

    PYTHONPATH=src .venv/bin/python tools/robust_layout.py DIR [DIR ...]
"""

import sys

import robustness
from quillon.staticanalysis.checkers import admin, bellwort

CHECKERS = (admin.Checker, bellwort.Checker)


def main(directories):
    if not directories:
        return robustness.usage(__doc__)
    run = robustness.Run(CHECKERS)
    for directory in directories:
        paths = list(robustness.python_files(directory))
        run.show(directory, run.lint(directory, paths), f"{len(paths)} files")
    run.show_totals(f"{run.totals['files']} files")
    return run.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
