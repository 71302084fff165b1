import glob
import os
import subprocess
import sys

import pytest

import ModDovra

BUILD_PYTHON = os.path.dirname(ModDovra.__file__)


def pyenv_python(series):
    """The pyenv interpreter of a series ("3.11"), or None."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = sorted(glob.glob(os.path.join(root, "versions", series + ".*", "bin", "python" + series)))
    return found[-1] if found else None


def run_python(code, python=None, pythonpath=BUILD_PYTHON, timeout=60):
    """Runs code in a fresh interpreter; returns the completed process (text output)."""
    env = dict(os.environ, PYTHONPATH=pythonpath)
    return subprocess.run([python or sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=timeout)


@pytest.fixture
def D():
    return ModDovra.Dovra
