"""A module's records do not depend on an inference that ran out of budget
while another module was linted.

`Marker.__subclasses__()` in `shop/lookups.py` makes astroid walk every class
of `shop/models.py` with one inference context, whose budget runs out half
way: the bases it had not inferred by then come out Uninferable.  The models
module must still count all its models, whether it is linted alone, after
that module, before it, in a later call of the same process or in a worker
forked from it.  Each case runs in a fresh interpreter, since what astroid
keeps lasts as long as the process."""

import json
import os
import subprocess
import sys

import pytest
from support import write_files

BASES = ", ".join(f"T{i}" for i in range(10))

SHOP = {
    "shop/__init__.py": "",
    "shop/models.py": "\n".join(
        [
            "from django.db import models",
            "",
            "",
            "class Stamped(models.Model):",
            "    class Meta:",
            "        abstract = True",
            "",
            "",
            "class Marker:",
            "    pass",
            "",
            "",
            *(f"class T{i}: pass" for i in range(10)),
            "",
            "",
            *(f"class W{i}({BASES}, models.Model): pass" for i in range(10)),
            "",
            "",
            "class Victim(Stamped, Marker):",
            "    pass",
            "",
            "",
            "class Victim2(Stamped):",
            "    pass",
            "",
        ]
    ),
    "shop/lookups.py": """
        from django.db.models.query import QuerySet


        class ItemQuerySet(QuerySet):
            def marked(self):
                from shop.models import Marker
                kinds = Marker.__subclasses__()
                return self.filter(kind__in=kinds)
        """,
}

# Each call's C3000 arguments for shop/models.py (None where the call did not
# lint it or reported none).
SCRIPT = """
import json, os, sys
root, calls = sys.argv[1], json.loads(sys.argv[2])
os.chdir(root)
sys.path.insert(0, root)
from quillon.staticanalysis import checker
answers = []
for files, jobs in calls:
    records = checker.get_messages(root, dict.fromkeys(files), jobs=jobs)
    found = [r["message"] for r in records if r["path"] == "shop/models.py" and r["message-id"] == "C3000"]
    answers.append(found[0] if found else None)
print(json.dumps(answers))
"""

MODELS = "shop/models.py"
LOOKUPS = "shop/lookups.py"
# Ten W classes, the two Victims and Stamped itself.
COUNT = {"count": 13, "maximum": 10}


def run(root, calls):
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", SCRIPT, str(root), json.dumps(calls)],
                            capture_output=True, text=True, timeout=600, cwd=root,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.returncode == 0, result.stderr[-3000:]
    return json.loads(result.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize(
    "calls, expected",
    [
        ([([MODELS], 0)], [COUNT]),
        ([([LOOKUPS, MODELS], 0)], [COUNT]),
        ([([MODELS, LOOKUPS], 0)], [COUNT]),
        ([([MODELS], 0), ([LOOKUPS], 0), ([MODELS], 0)], [COUNT, None, COUNT]),
        # The workers are forked from a process that linted lookups.py.
        ([([LOOKUPS], 0), ([LOOKUPS, MODELS], 4)], [None, COUNT]),
    ],
    ids=["alone", "after-lookups", "before-lookups", "three-calls", "jobs-4-after-a-call"],
)
def test_the_models_module_counts_its_models_whatever_was_linted_before(tmp_path, calls, expected):
    write_files(tmp_path, SHOP)
    assert run(tmp_path, calls) == expected
