"""Which devices the library reaches, and why it found none.

The library picks its backend once, when it loads: the simulator when KAVRIX_SIM_BENCH
names a bench file or KAVRIX_BACKEND=sim, or once any kavrix.sim function has been
called; else the native backend (real devices). It never drives simulated devices
unasked, so an empty list on a machine without devices is expected, and says so: the
NoDevicesWarning names the reason the library gives (on Linux, a missing USB vendor ID,
say) and how to run on simulated devices instead.
"""
import os
import warnings

from ._api import lib


class NoDevicesWarning(UserWarning):
    """devices() (or device()) found no device; the message says why and what to do."""


# Set by kavrix.sim: the application drives the simulator itself, an empty bench is its own.
simulator_used = False

_SIMULATOR_HINT = ("To try the package on simulated devices, set KAVRIX_BACKEND=sim (the simulator's default "
                   "bench) or KAVRIX_SIM_BENCH=bench.json before the first call into kavrix, or load a bench "
                   "with kavrix.sim.load_bench().")


def _native_forced():
    return os.environ.get("KAVRIX_BACKEND") == "native"


def _usb_status():
    """The native backend's own reason for finding nothing (Linux), or ""."""
    try:
        status = lib.kavrix_usb_status
    except AttributeError:  # a build without it (Windows)
        return ""
    text = status()
    return text.decode("utf-8", "replace") if text else ""


def _env_bench_reason(path):
    """Why the bench KAVRIX_SIM_BENCH names gave no devices. The library keeps a failed
    load's reason to itself; loading the file again reports it (a bench that failed
    to load left the simulator empty, so this changes nothing that was running)."""
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError as e:
        return f"cannot read the bench file KAVRIX_SIM_BENCH names ({path}): {e.strerror or e}"
    if lib.kavrix_sim_load_bench(text) != 0:
        message = (lib.kavrix_sim_last_error() or b"").decode("utf-8", "replace")
        return f"the bench file KAVRIX_SIM_BENCH names ({path}) cannot be loaded: {message}"
    lib.KAVRIX_ReloadDeviceLinks()
    return f"the bench file KAVRIX_SIM_BENCH names ({path}) has no devices"


def no_devices_reason():
    """Why the library's device table is empty, in one message, or None when the
    application chose an empty bench itself."""
    bench = os.environ.get("KAVRIX_SIM_BENCH")
    if not _native_forced():
        if simulator_used:
            return None
        if bench:
            return f"no devices: {_env_bench_reason(bench)}."
        if os.environ.get("KAVRIX_BACKEND") == "sim":
            return None  # the default bench always has devices; the application changed it
    status = _usb_status()
    found = f"no devices found ({status})." if status else "no devices found."
    return f"{found} {_SIMULATOR_HINT}"


def warn_if_empty(mask, stacklevel=3):
    """Warns with the reason when the device table `mask` is empty."""
    if mask:
        return
    reason = no_devices_reason()
    if reason:
        warnings.warn(NoDevicesWarning("kavrix: " + reason), stacklevel=stacklevel)
