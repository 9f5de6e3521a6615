"""pip installs the package from the checkout, with the library copied beside it, into a
fresh virtual environment (offline: the environment's setuptools, and Debian's wheel and
numpy through the system's site-packages), and the installed package finds its library
and the devices."""
import re
import shutil
import subprocess
from pathlib import Path


import kavrix
from conftest import LIBRARY_NAME, make_venv, run_installed_package

ROOT = Path(__file__).resolve().parents[3]
SOURCE = ROOT / "bindings" / "python"


def test_the_package_version_is_the_projects():
    project = re.search(r"project\(KAVRIX VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    assert project and kavrix.__version__ == project.group(1)


def test_pip_installs_the_package_with_its_library_beside_it(tmp_path, library_path):
    # A copy of the package folder, so the build leaves nothing in the checkout.
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns(
        "__pycache__", "tests", "build", "*.egg-info", "libkavrix.so*", "KAVRIX.dll"))
    shutil.copy(library_path, source / "kavrix" / LIBRARY_NAME)
    python = make_venv(tmp_path / "venv")
    r = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", str(source)],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr

    # From elsewhere, with nothing pointing at the checkout or the library.
    code = ("import importlib.metadata as m\n"
            "print(m.version('kavrix'), m.requires('kavrix'))\n"
            "print([hex(d.pid) for d in kavrix.devices()])\n")
    metadata, pids = run_installed_package(python, tmp_path / "venv", tmp_path, code)
    assert metadata == f"{kavrix.__version__} ['numpy']"
    assert pids == "['0x8001', '0x4002', '0x8140', '0x800f', '0x8070']"
