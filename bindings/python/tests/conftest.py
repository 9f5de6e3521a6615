"""The suites run on the simulator: each test starts from a freshly loaded bench."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

os.environ.setdefault("KAVRIX_BACKEND", "sim")
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import kavrix  # noqa: E402
from kavrix import sim  # noqa: E402


def device_json(kind, **extra):
    """One device of the default bench's kinds, with extra keys."""
    base = {
        "dio": {"pid": "0x8001", "driver": "legacy", "serial": "0x00000000DEADBEEF", "speed": "high",
                "firmware20": True},
        "adc": {"pid": "0x8140", "driver": "winusb", "serial": "0x0000000000A0C140", "speed": "high",
                "firmware20": True},
        "dac": {"pid": "0x4002", "driver": "legacy3", "serial": "0x0000000000DA4002", "speed": "high",
                "firmware20": True},
    }[kind]
    return {**base, **extra}


@pytest.fixture
def bench():
    """Loads a bench (the default one, or the devices given) and returns the devices."""
    def load(*devices):
        sim.load_bench(None if not devices else {"winusb": True, "devices": list(devices)})
        found = kavrix.devices()
        sim.clear_log()
        return found
    yield load
    # A test that failed half way leaves no acquisition running into the next one.
    from kavrix import _streaming
    for acquisition in list(_streaming._acquisitions.values()):
        try:
            acquisition.stop()
        except Exception:  # noqa: BLE001 - its own failure was the test's to report
            pass
    sim.load_bench()


@pytest.fixture
def default_devices(bench):
    """The default bench's devices by kind: dio, adc, dac, stream, flash (sim ids 0 to 4,
    in the bench's order; the slots follow the library's discovery order instead)."""
    kinds = {0x8001: "dio", 0x8140: "adc", 0x4002: "dac", 0x800F: "stream", 0x8070: "flash"}
    return {kinds[d.pid]: d for d in bench()}


SIM_ID = {"dio": 0, "adc": 1, "dac": 2, "stream": 3}


@pytest.fixture
def library_path():
    """The file of the library the suite runs on."""
    from kavrix import _api
    kavrix.devices()
    return _api.lib._lib._name


def controls(request, index=None):
    """The control requests with this code (and index) in the transfer log, oldest first."""
    return [e for e in sim.log() if e["kind"] == "control" and e["request"] == request
            and (index is None or e["index"] == index)]


def make_venv(where, python=sys.executable):
    """A fresh virtual environment that sees the system's packages (numpy); its python.
    Skips the test when python3-venv is missing."""
    r = subprocess.run([python, "-m", "venv", "--system-site-packages", str(where)],
                       capture_output=True, text=True, timeout=300)
    if r.returncode != 0 and ("ensurepip" in r.stdout + r.stderr or "python3-venv" in r.stdout + r.stderr):
        pytest.skip("python3-venv is missing: no virtual environment to install into")
    assert r.returncode == 0, r.stdout + r.stderr
    return where / ("Scripts" if sys.platform == "win32" else "bin") / "python"


def run_installed(python, code, cwd, timeout=120):
    """Runs `code` with an installed package's python, from `cwd`, with nothing naming the
    checkout or a library (the simulator's default bench)."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "KAVRIX_LIBRARY", "KAVRIX_SIM_BENCH")}
    env["KAVRIX_BACKEND"] = "sim"
    return subprocess.run([str(python), "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)


LIBRARY_NAME = "KAVRIX.dll" if sys.platform == "win32" else "libkavrix.so"


def run_installed_package(python, venv, cwd, code):
    """Runs `code` with an installed package (see run_installed) after checking that
    kavrix was imported from the environment `venv` and loaded the library installed
    beside it; returns the lines `code` printed."""
    prelude = ("import kavrix\nfrom kavrix import _api\nkavrix.devices()\n"
               "print(kavrix.__file__)\nprint(_api.lib._lib._name)\n")
    r = run_installed(python, prelude + code, cwd)
    assert r.returncode == 0, r.stderr
    package_file, loaded, *printed = r.stdout.splitlines()
    installed = Path(package_file).parent
    assert installed.is_relative_to(venv)
    assert Path(loaded) == installed / LIBRARY_NAME  # the copy installed with the package
    return printed
