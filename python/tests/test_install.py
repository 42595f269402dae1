"""The package installs offline with pip and runs the README's example."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import PACKAGE_ROOT


def _missing_tools():
    for module in ("pip", "setuptools", "wheel"):
        probe = subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True)
        if probe.returncode != 0:
            return module
    return None


def _readme_example() -> str:
    readme = (PACKAGE_ROOT / "README.md").read_text(encoding="utf-8")
    return re.search(r"```python\n(.*?)```", readme, re.S).group(1)


def test_offline_install_runs_the_readme_example(library, server, tmp_path):
    missing = _missing_tools()
    if missing:
        pytest.skip(f"{missing} is not installed for {sys.executable}")
    # Built from a copy: setuptools writes its build files into the source.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns("__pycache__", "*.so*", "tests"))
    target = tmp_path / "site"
    install = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
         "--disable-pip-version-check", "--no-cache-dir", "--target", str(target), str(source)],
        capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert install.returncode == 0, install.stdout + install.stderr
    assert (target / "nuvix15se" / "py.typed").exists()

    example = _readme_example().replace("7474", str(server.port))
    env = dict(os.environ, PYTHONPATH=str(target), NUVIX15SE_LIBRARY=str(library))
    run = subprocess.run([sys.executable, "-c", example], capture_output=True, text=True, timeout=120,
                         env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert "channel AB JNuvix b'\\x00binary'" in lines
    assert "subject news None b'text'" in lines
