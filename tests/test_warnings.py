"""The engine's own calls into astroid and pylint print no warning: a library
user sees only the warnings of their own code."""

import os
import subprocess
import sys
import textwrap

SCRIPT = textwrap.dedent(
    """
    import os, sys
    sys.path.insert(0, os.getcwd())
    from quillon.staticanalysis import checker, meta, transformer

    root = os.getcwd()
    # Placeholders for blank lines and comments sit in bodies outside any statement.
    code = "def f(x):\\n    if x:\\n        n = len(x)\\n    c = {\\n    }\\n"
    transformer.transform_code(code, "mod.py", None)
    for _ in transformer.transform_files(root, None):
        pass
    files = meta.get_files_to_check_in_project(["."], project_root=root)
    files["META"] = None
    checker.get_messages(root, files)
    with open("catalog/models.py", encoding="utf-8") as source:
        checker.check_code(source.read(), "catalog/models.py", "bookshop.settings")
    print("done")
    """
)


def test_the_entry_points_print_no_warning_on_the_sample_project(sample_project):
    # "default" shows every warning once per place, whichever module raised it.
    result = subprocess.run([sys.executable, "-W", "default", "-c", SCRIPT], cwd=sample_project,
                            capture_output=True, text=True, timeout=600,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.strip().endswith("done")
    assert "Warning" not in result.stderr, result.stderr
