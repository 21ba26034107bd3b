"""The outside runner in a few lines: analyses one Django project and prints
its findings as a table sorted by path and line, or as JSON.

    python tools/analyse.py PROJECT_DIR [--json]
"""

import argparse
import contextlib
import json
import os
import sys
from pathlib import Path


def main(argv=None):
    parser = argparse.ArgumentParser(description="Analyse a Django project and print its findings.")
    parser.add_argument("project", help="the project directory")
    parser.add_argument("--json", action="store_true", help="print the findings as JSON")
    parser.add_argument("--jobs", type=int, default=0, help="worker processes for the Python lint (0: one)")
    options = parser.parse_args(argv)

    root = Path(options.project).resolve()
    if not root.is_dir():
        parser.error(f"not a directory: {options.project}")
    # The engine reads project-relative paths from the working directory, and
    # finds the project's modules (its settings) on the import path, as
    # Django's manage.py does.
    os.chdir(root)
    sys.path.insert(0, str(root))
    from quillon.staticanalysis import checker, meta

    files = meta.get_files_to_check_in_project(["."], project_root=root)
    files["META"] = None
    # The engine's progress display goes to standard error, out of the way of
    # the findings.
    with contextlib.redirect_stdout(sys.stderr):
        messages = checker.get_messages(str(root), files, jobs=options.jobs)

    if options.json:
        json.dump(messages, sys.stdout, indent=2, default=str)
        print()
        return 0
    findings = [m for m in messages if m.get("message_type") != "meta"]
    findings.sort(key=lambda m: (str(m["path"]), m.get("line") or 0, m.get("column") or 0))
    for m in findings:
        where = f"{m['path']}:{m.get('line')}:{m.get('column')}"
        print(f"{where:40s} {m['message-id']}  {m.get('symbol') or '':30s} {m.get('message')}")
    for m in messages:
        if m.get("message_type") == "meta":
            body = m["body"]
            print(f"{m['path']:40s} {m['message-id']}  Django {body['specs'] or '(any)'}: "
                  f"lowest release line {body['minor']}, {len(body['matching_versions'])} matching releases")
    print(f"{len(findings)} findings in {len({m['path'] for m in findings})} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
