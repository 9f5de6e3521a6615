"""Errors carry the library's code and name; the loader says where it looked."""
import os
import re
import shutil
import subprocess
import sys
import warnings
from pathlib import Path

import pytest

import kavrix
from kavrix import errors

ROOT = Path(__file__).resolve().parents[3]
PACKAGE = ROOT / "bindings" / "python" / "kavrix"


def test_error_names_are_the_headers():
    header = (ROOT / "include" / "kavrix" / "kavrix_errors.h").read_text()
    defined = {int(v): n for n, v in re.findall(r"#define (ERROR_\w+) (\d+)u", header)}
    assert defined == errors.NAMES
    assert errors.ERROR_BAD_TOKEN_TYPE == 1349


@pytest.mark.parametrize("call, function, code", [
    (lambda d: kavrix.Device(7), "QueryDeviceInfo", 2),                   # an empty slot
    (lambda d: d["dac"].dio_read(), "DIO_ReadAll", 1349),                 # no digital port
    (lambda d: d["dio"].adc_config(), "ADC_GetConfig", 1349),             # no analog input
    (lambda d: d["adc"].adc_volts(16), "ADC_GetChannelV", 1413),          # beyond the channels
    (lambda d: d["adc"].adc_continuous(buf_size=1000), "ADC_BulkContinuousCallbackStart", 1784),
    (lambda d: kavrix.device(serial=0x1234), "GetDeviceBySerialNumber", 2),
])
def test_failures_raise_the_code_and_its_name(default_devices, call, function, code):
    with pytest.raises(kavrix.KavrixError) as caught:
        call(default_devices)
    e = caught.value
    assert (e.function, e.code, e.name) == (function, code, errors.NAMES[code])
    assert f"error {code} ({errors.NAMES[code]})" in str(e)


def _run(code, env_extra, pythonpath):
    env = {k: v for k, v in os.environ.items() if k != "KAVRIX_LIBRARY"}
    env.update(env_extra, PYTHONPATH=str(pythonpath), KAVRIX_BACKEND="sim")
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


LIST = "import kavrix; print([hex(d.pid) for d in kavrix.devices()])"


def test_a_named_library_that_is_missing_is_reported_alone(tmp_path):
    r = _run(LIST, {"KAVRIX_LIBRARY": str(tmp_path / "nowhere.so")}, PACKAGE.parent)
    assert r.returncode != 0
    assert "LibraryNotFound" in r.stderr
    assert f"KAVRIX_LIBRARY: {tmp_path / 'nowhere.so'} (no such file)" in r.stderr
    assert "build tree" not in r.stderr  # nothing else was tried


def test_without_a_library_every_place_tried_is_listed(tmp_path):
    shutil.copytree(PACKAGE, tmp_path / "kavrix", ignore=shutil.ignore_patterns("__pycache__"))
    r = _run(LIST, {}, tmp_path)
    assert r.returncode != 0
    for place in ("next to the package", "build tree", "system paths"):
        assert place in r.stderr
    assert str(tmp_path / "kavrix" / "libkavrix.so") in r.stderr


def test_a_library_next_to_the_package_is_found(tmp_path, library_path):
    shutil.copytree(PACKAGE, tmp_path / "kavrix", ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(library_path, tmp_path / "kavrix" / "libkavrix.so")
    r = _run(LIST, {}, tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "['0x8001', '0x4002', '0x8140', '0x800f', '0x8070']"


def test_the_checkouts_build_tree_is_found():
    built = ROOT / "build" / "library" / "libkavrix.so"
    if not built.exists():
        pytest.skip("no library in the checkout's build/library")
    r = _run("from kavrix import _api; import kavrix; kavrix.devices(); print(_api.lib._lib._name)", {},
             PACKAGE.parent)
    assert r.returncode == 0, r.stderr
    assert Path(r.stdout.strip()) == built


def test_devices_without_numpy_and_a_clear_error_where_it_is_needed(library_path):
    code = ("import sys; sys.modules['numpy'] = None\n"  # numpy absent
            "import kavrix\n"
            "found = kavrix.devices(); print(len(found))\n"
            "adc = kavrix.device(serial=0xA0C140)\n"
            "try:\n"
            "    adc.adc_scan_volts()\n"
            "except ImportError as e:\n"
            "    print(e)\n")
    r = _run(code, {"KAVRIX_LIBRARY": library_path}, PACKAGE.parent)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["5", "kavrix: scans and streams need numpy (Debian: python3-numpy)"]


# With no device, devices() says why in a NoDevicesWarning, as the tool does: the native
# backend's own reason (Linux: no vendor ID configured, say) and how to reach simulated
# devices; a bench named by KAVRIX_SIM_BENCH that gave nothing, with the simulator's reason.
REPORT = ("import warnings, kavrix\n"
          "from kavrix import _api\n"
          "with warnings.catch_warnings(record=True) as caught:\n"
          "    warnings.simplefilter('always')\n"
          "    print(len(kavrix.devices()))\n"
          "    try:\n"
          "        kavrix.device()\n"
          "    except kavrix.KavrixError as e:\n"
          "        print(e.function)\n"
          "for w in caught:\n"
          "    print(w.category.__name__, '|', w.message)\n"
          "status = getattr(_api.lib._lib, 'kavrix_usb_status', None)\n"
          "if status is not None:\n"
          "    status.restype = __import__('ctypes').c_char_p\n"
          "    print('usb status |', (status() or b'').decode())\n")


def _report(tmp_path, library_path, **env):
    # No vendor ID or settings file of this machine's user: the outcome is the test's.
    clean = {k: v for k, v in os.environ.items()
             if k not in ("KAVRIX_BACKEND", "KAVRIX_SIM_BENCH", "KAVRIX_USB_VID", "KAVRIX_USB_PIDS")}
    clean.update(HOME=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path), KAVRIX_LIBRARY=library_path,
                 PYTHONPATH=str(PACKAGE.parent), **env)
    r = subprocess.run([sys.executable, "-c", REPORT], env=clean, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    warned = [line.split(" | ", 1)[1] for line in lines if line.startswith("NoDevicesWarning |")]
    status = next((line.split(" | ", 1)[1] for line in lines if line.startswith("usb status |")), "")
    return lines, warned, status


@pytest.mark.parametrize("env", [{}, {"KAVRIX_USB_VID": "zz"}, {"KAVRIX_BACKEND": "native"}],
                         ids=["nothing chosen", "a bad vendor ID", "native chosen"])
def test_no_devices_on_the_native_backend_says_why(tmp_path, library_path, env):
    lines, warned, status = _report(tmp_path, library_path, **env)
    assert lines[:2] == ["0", "ResolveDeviceIndex"]
    assert len(warned) == 2  # devices() and device() each say it
    for message in warned:
        assert message.startswith("kavrix: no devices found")
        assert "KAVRIX_BACKEND=sim" in message and "KAVRIX_SIM_BENCH" in message
        assert status in message  # the native backend's reason, when it gives one
    if env.get("KAVRIX_USB_VID") == "zz" and status:
        assert "not hexadecimal" in status


@pytest.mark.parametrize("bench, reason", [
    ('{"devices": [{"pid": "0x8001", "bogus": 1}]}', 'cannot be loaded: device: unknown key "bogus"'),
    ('{"devices": []}', "has no devices"),
    (None, "cannot read the bench file KAVRIX_SIM_BENCH names"),
], ids=["a bad bench", "an empty bench", "a missing file"])
def test_a_bench_named_by_the_environment_that_gave_nothing_says_why(tmp_path, library_path, bench, reason):
    path = tmp_path / "bench.json"
    if bench is not None:
        path.write_text(bench)
    _, warned, _ = _report(tmp_path, library_path, KAVRIX_SIM_BENCH=str(path))
    assert warned and all(str(path) in m and reason in m for m in warned)
    assert all("no devices found" not in m for m in warned)  # the simulator runs; it is not that


def test_the_default_bench_finds_devices_without_a_warning(tmp_path, library_path):
    lines, warned, _ = _report(tmp_path, library_path, KAVRIX_BACKEND="sim")
    assert lines[0] == "5" and warned == []


def test_an_empty_bench_the_application_loaded_is_no_surprise(bench):
    with warnings.catch_warnings():
        warnings.simplefilter("error", kavrix.NoDevicesWarning)
        kavrix.sim.load_bench({"devices": []})
        assert kavrix.devices() == []


@pytest.mark.parametrize("named, expected", [(False, "bundled"), (True, "named")])
def test_the_bundled_library_wins_over_the_checkouts_build_tree_unless_one_is_named(
        tmp_path, library_path, named, expected):
    # A checkout's layout with a working library in each place: only the path loaded tells
    # which one the loader preferred.
    checkout = tmp_path / "checkout"
    package = checkout / "bindings" / "python" / "kavrix"
    shutil.copytree(PACKAGE, package, ignore=shutil.ignore_patterns("__pycache__", "libkavrix.so*", "KAVRIX.dll"))
    places = {"bundled": package / "libkavrix.so", "build tree": checkout / "build" / "library" / "libkavrix.so",
              "named": tmp_path / "elsewhere" / "libkavrix.so"}
    for place in places.values():
        place.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(library_path, place)
    r = _run("from kavrix import _api; import kavrix; kavrix.devices(); print(_api.lib._lib._name)",
             {"KAVRIX_LIBRARY": str(places["named"])} if named else {}, package.parent)
    assert r.returncode == 0, r.stderr
    assert Path(r.stdout.strip()) == places[expected]
