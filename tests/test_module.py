"""The module as a whole: interpreter check, import, module tree."""
import os
import sys

import pytest

import ModDovra
import rivederu
from conftest import BUILD_PYTHON, pyenv_python, run_python

EXTENSION = [f for f in os.listdir(BUILD_PYTHON) if f.startswith("ModDovra.")][0]

# Lazy binding lets the entry point run even where the other series lacks symbols the module
# uses later, so that the module's own check is what answers.
LOAD_BY_PATH = """
import importlib.machinery, importlib.util, os, sys
sys.setdlopenflags(os.RTLD_LAZY)
loader = importlib.machinery.ExtensionFileLoader("ModDovra", {path!r})
found = importlib.util.spec_from_loader("ModDovra", loader)
try:
    importlib.util.module_from_spec(found)
except ImportError as e:
    print(type(e).__name__ + ": " + str(e))
    print("cause:", e.__cause__)
    print("rivederu imported:", "rivederu" in sys.modules)
"""


@pytest.mark.parametrize("series", ["3.11", "3.13"])
def test_refuses_other_interpreter_series(series):
    python = pyenv_python(series)
    if python is None:
        pytest.skip("no CPython %s in pyenv" % series)
    out = run_python(LOAD_BY_PATH.format(path=os.path.join(BUILD_PYTHON, EXTENSION)), python=python)
    version = run_python("import sys; print(sys.version)", python=python).stdout.strip()
    assert out.stdout.splitlines() == [
        "ImportError: Python version mismatch: module was compiled for Python 3.12, but the "
        "interpreter version is incompatible: %s." % version,
        "cause: None",
        "rivederu imported: False",
    ]


def test_imports_under_312():
    out = run_python("import ModDovra, sys; print(sys.version_info[:2], ModDovra.Dovra.__name__)")
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "(3, 12) ModDovra.Dovra"


def test_import_fails_without_rivederu(tmp_path):
    # A folder with the module and its libraries but no middleware Python module.
    for name in os.listdir(BUILD_PYTHON):
        if name.startswith(("ModDovra.", "lib")):
            os.symlink(os.path.join(BUILD_PYTHON, name), tmp_path / name)
    out = run_python(
        "try:\n import ModDovra\nexcept ImportError as e:\n"
        " print(type(e).__name__, str(e), type(e.__cause__).__name__, e.__cause__ is e.__context__)",
        pythonpath=str(tmp_path))
    assert out.stdout.strip() == "ImportError initialization failed ModuleNotFoundError True"


def test_module_tree():
    D = ModDovra.Dovra
    assert ModDovra.__doc__ is None
    assert D.__doc__ == "Submodule"
    assert D.AppCmds.__doc__ == "Submodule for AppCmds"
    assert sys.modules["ModDovra.Dovra"] is D
    assert sys.modules["ModDovra.Dovra.AppCmds"] is D.AppCmds
    assert [n for n in vars(ModDovra) if not n.startswith("__")] == ["Dovra"]
    assert D.ExceptionErr.__bases__ == (rivederu.PuxException,)
