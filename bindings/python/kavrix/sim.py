"""The device simulator: load a bench, read the transfer log and a device's state.

Calling any function here switches the library to simulated devices (unless
KAVRIX_BACKEND=native). Tests load a bench, run the application's code, then check what
the devices received (the transfer log) and how they ended up (their state).
"""
import ctypes
import json

from . import _backend
from ._api import lib as _library
from .errors import check


def _sim():
    """The library, noted as driven on the simulator by the application: from now on an
    empty bench is the application's choice, not a missing device."""
    _backend.simulator_used = True
    return _library


class SimError(RuntimeError):
    """A simulator call failed; the message is the simulator's own."""


def _check(result):
    if result < 0:
        raise SimError((_sim().kavrix_sim_last_error() or b"").decode("utf-8", "replace"))
    return result


def _text(fill):
    """Calls a size-convention function (returns the size needed) and decodes its text.
    A running device's state or the log can grow between two calls: ask until it fits."""
    cap = 4096
    while True:
        buf = ctypes.create_string_buffer(cap)
        need = fill(buf, cap)
        if need <= cap:
            return buf.value.decode("utf-8", "replace")
        cap = need + 4096


def default_bench():
    """The default bench's JSON text."""
    return _sim().kavrix_sim_default_bench().decode()


def load_bench(bench=None):
    """Replaces the bench: `bench` is JSON text, a dict, or None for the default bench.
    The library's device table is rebuilt for the new devices (Device objects of the old
    bench are stale); kavrix.devices() lists them."""
    if bench is None:
        bench = default_bench()
    if not isinstance(bench, str):
        bench = json.dumps(bench)
    _check(_sim().kavrix_sim_load_bench(bench.encode()))
    check("KAVRIX_ReloadDeviceLinks", _library.KAVRIX_ReloadDeviceLinks())


def plug(device):
    """Plugs one device (a dict or JSON text of a bench device); returns its sim id."""
    if not isinstance(device, str):
        device = json.dumps(device)
    return _check(_sim().kavrix_sim_plug(device.encode()))


def unplug(sim_id):
    _check(_sim().kavrix_sim_unplug(sim_id))


def fail(sim_id, fault):
    """Arms a fault, e.g. {"transfers": 1, "error": 31}."""
    _check(_sim().kavrix_sim_fail(sim_id, json.dumps(fault).encode()))


def trigger(sim_id, edges=1):
    _check(_sim().kavrix_sim_trigger(sim_id, edges))


def log():
    """The transfer log: one dict per request a device saw, oldest first."""
    return [json.loads(line) for line in _text(_sim().kavrix_sim_log).splitlines() if line.strip()]


def clear_log():
    _sim().kavrix_sim_log_clear()


def enable_log(on=True):
    _sim().kavrix_sim_log_enable(1 if on else 0)


def state(sim_id):
    """A simulated device's state (ports, counters, configuration, outputs...) as a dict."""
    text = _text(lambda buf, cap: _sim().kavrix_sim_state(sim_id, buf, cap))
    if not text:
        raise SimError(f"no simulated device {sim_id}")
    return json.loads(text)
