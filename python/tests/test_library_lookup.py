"""Where the package finds the library: NUVIX15SE_LIBRARY, beside the package,
the system's loader; and what it says when there is none. Each case runs in a
fresh interpreter, since a process loads the library once."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import PACKAGE_ROOT

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="library names of Linux")

PROBE = """
import nuvix15se
try:
    print(nuvix15se.library_version(), nuvix15se.library_path())
except nuvix15se.LibraryNotFound as error:
    print("not found:", error.text)
"""


def _probe(package_parent: Path, **environment: str) -> str:
    env = {k: v for k, v in os.environ.items() if k not in ("NUVIX15SE_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(environment, PYTHONPATH=str(package_parent), PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True, timeout=120,
                          cwd=package_parent)  # -c puts the working folder first on the path
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def _loader_finds_it() -> bool:
    """Asked in a fresh process: this one has the library loaded already."""
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    probe = subprocess.run([sys.executable, "-c", "import ctypes; ctypes.CDLL('libnuvix15se.so.1')"],
                           env=env, capture_output=True, timeout=120)
    return probe.returncode == 0


@pytest.fixture
def package_copy(tmp_path):
    shutil.copytree(PACKAGE_ROOT / "nuvix15se", tmp_path / "nuvix15se",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    return tmp_path


def test_the_environment_variable_comes_first(library, package_copy):
    shutil.copy(library, package_copy / "nuvix15se" / "libnuvix15se.so.1")
    assert _probe(package_copy, NUVIX15SE_LIBRARY=str(library)) == f"1.0.9 {library}"


def test_a_library_beside_the_package_is_found(library, package_copy):
    beside = package_copy / "nuvix15se" / "libnuvix15se.so.1"
    shutil.copy(library, beside)
    assert _probe(package_copy) == f"1.0.9 {beside}"


def test_the_system_loader_is_asked_last(library, package_copy):
    assert _probe(package_copy, LD_LIBRARY_PATH=str(library.parent)) == "1.0.9 libnuvix15se.so.1"


def test_a_bad_environment_variable_is_not_passed_over(library, package_copy, tmp_path):
    missing = tmp_path / "nowhere" / "libnuvix15se.so.1"
    shutil.copy(library, package_copy / "nuvix15se" / "libnuvix15se.so.1")
    out = _probe(package_copy, NUVIX15SE_LIBRARY=str(missing))
    assert out.startswith("not found:") and str(missing) in out


def test_a_missing_library_says_where_it_looked(library, package_copy):
    if _loader_finds_it():
        pytest.skip("the system loader finds an installed library")
    out = _probe(package_copy)
    assert out.startswith("not found:")
    for place in ("NUVIX15SE_LIBRARY", str(package_copy / "nuvix15se" / "libnuvix15se.so.1"), "libnuvix15se.so"):
        assert place in out
