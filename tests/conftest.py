"""Fixtures shared by the test modules."""

import shutil
from pathlib import Path

import pytest
from support import forget_project

SAMPLE_PROJECT = Path(__file__).parent.parent / "examples" / "bookshop"


@pytest.fixture
def sample_project(tmp_path, monkeypatch):
    """A copy of the sample project as a runner sets it up: the working
    directory at its root and the root on the import path."""
    root = tmp_path / "bookshop"
    shutil.copytree(SAMPLE_PROJECT, root)
    monkeypatch.chdir(root)
    monkeypatch.syspath_prepend(str(root))
    yield root
    forget_project(root)
