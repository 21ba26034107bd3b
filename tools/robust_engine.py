"""Runs the whole engine (`checker.get_messages`) over real Django application
sources, each directory as a project root (working directory and import
path), and counts files, records by code and fatal findings (which the engine
logs and, their codes not being reportable, leaves out of the records); the
fatal ones are printed.  Not a test.

    PYTHONPATH=src .venv/bin/python tools/robust_engine.py DIR [DIR ...]
"""

import collections
import logging
import os
import sys
import time
import warnings

warnings.filterwarnings("ignore")


class FatalLog(logging.Handler):
    def __init__(self):
        super().__init__(logging.ERROR)
        self.records = []

    def emit(self, record):
        if record.getMessage().startswith("Fatal message: "):
            self.records.append(record.getMessage())


def main(directories):
    from quillon.staticanalysis import checker, meta

    fatal_log = FatalLog()
    logging.getLogger(checker.__name__).addHandler(fatal_log)
    fatal_total = 0
    for directory in directories:
        root = os.path.abspath(directory)
        os.chdir(root)
        sys.path.insert(0, root)
        files = meta.get_files_to_check_in_project(["."], project_root=root)
        files["META"] = None
        start = time.perf_counter()
        fatal_log.records.clear()
        messages = checker.get_messages(root, files)
        elapsed = time.perf_counter() - start
        sys.path.remove(root)
        codes = collections.Counter(m["message-id"] for m in messages)
        fatal = list(fatal_log.records)
        fatal_total += len(fatal)
        print(f"{directory}: {len(files) - 1} files, {len(messages)} records "
              f"({', '.join(f'{c} {n}' for c, n in sorted(codes.items())) or 'none'}), "
              f"{len(fatal)} fatal, {elapsed:.0f}s", flush=True)
        for m in fatal:
            print("  ", m)
    return 1 if fatal_total else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
