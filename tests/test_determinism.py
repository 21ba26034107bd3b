"""A module's records and fixes are its own: the same whether it is analysed
alone, after any other module, in any order or at any jobs count.  Each case
runs in a fresh interpreter, since what astroid builds lasts as long as the
process."""

import json
import os
import subprocess
import sys
import textwrap

import pytest
from support import write_files

SHOP = {
    "shop/__init__.py": "",
    "shop/models.py": """
        from django.db import models


        class Region(models.Model):
            code = models.CharField(max_length=8)


        class Channel(models.Model):
            region = models.ForeignKey(Region, on_delete=models.CASCADE)


        class Order(models.Model):
            channel = models.ForeignKey(Channel, on_delete=models.CASCADE)
        """,
    # Assigns to the field of an instance: astroid records the assignment on
    # the Order class node that every module shares.
    "shop/copying.py": """
        from .models import Order


        def duplicate(source):
            twin = Order()
            twin.channel = source.channel
            return twin
        """,
    "shop/report.py": """
        from .models import Channel, Order


        def first_channel_id():
            order = Order.objects.first()
            return order.channel.id


        def first_region_pk():
            channel = Channel.objects.first()
            return channel.region.pk
        """,
}

SHOP = {path: textwrap.dedent(text).lstrip() for path, text in SHOP.items()}
FIXED_REPORT = SHOP["shop/report.py"].replace("channel.id", "channel_id").replace("region.pk", "region_id")

SCRIPT = """
import json, os, sys
root, built, steps = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
os.chdir(root)
sys.path.insert(0, root)
import astroid
from quillon.staticanalysis import checker, transformer
if built:
    astroid.MANAGER.ast_from_module_name(built)
answer = None
for kind, files, jobs in steps:
    if kind == "lint":
        records = checker.get_messages(root, dict.fromkeys(files), jobs=jobs)
        answer = sorted(r["line"] for r in records if r["path"] == "shop/report.py" and r["message-id"] == "C9001")
    else:
        answer = {path: text for text, path in transformer.transform_files(root, files)}.get("shop/report.py")
print(json.dumps(answer))
"""


def run(root, steps, built=""):
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", SCRIPT, str(root), built, json.dumps(steps)],
                            capture_output=True, text=True, timeout=600, cwd=root,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.returncode == 0, result.stderr[-3000:]
    return json.loads(result.stdout.strip().splitlines()[-1])


BOTH = ["shop/copying.py", "shop/report.py"]


@pytest.mark.parametrize(
    "steps, built",
    [
        ([("lint", ["shop/report.py"], 0)], ""),
        ([("lint", BOTH, 0)], ""),
        ([("lint", BOTH[::-1], 0)], ""),
        ([("lint", ["shop/copying.py"], 0), ("lint", ["shop/report.py"], 0)], ""),
        ([("lint", ["shop/report.py"], 0)], "shop.copying"),
        ([("lint", BOTH, 4)], ""),
    ],
    ids=["alone", "after-copying", "before-copying", "copying-in-an-earlier-call", "copying-only-built", "jobs-4"],
)
def test_a_foreign_key_read_through_an_instance_is_reported_whatever_else_was_built(tmp_path, steps, built):
    write_files(tmp_path, SHOP)
    assert run(tmp_path, steps, built) == [6, 11]


@pytest.mark.parametrize(
    "steps, built",
    [
        ([("fix", ["shop/report.py"], 0)], ""),
        ([("fix", BOTH, 0)], ""),
        ([("lint", ["shop/copying.py"], 0), ("fix", ["shop/report.py"], 0)], ""),
        ([("fix", ["shop/report.py"], 0)], "shop.copying"),
    ],
    ids=["alone", "after-copying", "after-a-lint-of-copying", "copying-only-built"],
)
def test_the_fix_drivers_rewrite_the_foreign_key_whatever_else_was_built(tmp_path, steps, built):
    write_files(tmp_path, SHOP)
    assert run(tmp_path, steps, built) == FIXED_REPORT
