"""What the benchmarks share: the checkout they measure."""

import os
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent


def checkout_env():
    """The environment of a measuring subprocess, with this checkout's package
    first on its import path.  A measurement that runs in a project's
    directory would otherwise read a relative PYTHONPATH entry (`src`) there,
    miss the checkout and measure the package installed in the environment."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(REPO / "src"), env.get("PYTHONPATH")]))
    return env
