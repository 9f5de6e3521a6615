"""The recording library (libkavrix_record) through ctypes: CSV, HDF5 and sigrok session
files are written by the same C++ writers the kavrix tool and the panel use.

It is looked for like the device library (see _loader): KAVRIX_RECORD_LIBRARY (a file;
nothing else is tried when it is set), the package's folder, the build tree's recording/
folder, then the system's search path."""
import ctypes
import ctypes.util
import os
import sys
from pathlib import Path

from ._loader import LibraryNotFound

_NAME = "kavrix_record.dll" if sys.platform == "win32" else "libkavrix_record.so"

ANALOG, DIGITAL = 0, 1
FORMATS = {None: 0, "auto": 0, "csv": 1, "hdf5": 2, "sigrok": 3}


class Channel(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("range_code", ctypes.c_uint32),
                ("volts_per_count", ctypes.c_double), ("volts_offset", ctypes.c_double)]


class Desc(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint32), ("channel_count", ctypes.c_uint32),
                ("channels", ctypes.POINTER(Channel)), ("scan_rate_hz", ctypes.c_double),
                ("product_id", ctypes.c_uint32), ("serial_number", ctypes.c_uint64),
                ("calibration", ctypes.c_char_p), ("start_time_unix", ctypes.c_double),
                ("start_time_uncertainty_s", ctypes.c_double)]


class Options(ctypes.Structure):
    _fields_ = [("format", ctypes.c_uint32), ("csv_volts", ctypes.c_uint32),
                ("flush_interval_ms", ctypes.c_uint32)]


def candidates():
    env = os.environ.get("KAVRIX_RECORD_LIBRARY")
    if env:
        return [("KAVRIX_RECORD_LIBRARY", env)]
    package = Path(__file__).resolve().parent
    root = package.parents[2]
    found = [("next to the package", str(package / _NAME))]
    for build in ("build/recording", "build", "build/lib"):
        found.append(("build tree", str(root / build / _NAME)))
    found.append(("system paths", ctypes.util.find_library("kavrix_record") or _NAME))
    return found


def _load():
    tried = []
    for where, path in candidates():
        if (os.sep in path) and not os.path.exists(path):
            tried.append(f"  {where}: {path} (not there)")
            continue
        try:
            rec = ctypes.CDLL(path)
        except OSError as e:
            tried.append(f"  {where}: {path} ({e})")
            continue
        rec.kavrix_rec_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(Desc), ctypes.POINTER(Options),
                                        ctypes.POINTER(ctypes.c_void_p)]
        rec.kavrix_rec_append.argtypes = [ctypes.c_void_p, ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint16),
                                          ctypes.c_uint64]
        rec.kavrix_rec_note_lost.argtypes = [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64]
        rec.kavrix_rec_flush.argtypes = [ctypes.c_void_p]
        rec.kavrix_rec_close.argtypes = [ctypes.c_void_p]
        for f in ("kavrix_rec_open", "kavrix_rec_append", "kavrix_rec_note_lost", "kavrix_rec_flush",
                  "kavrix_rec_close"):
            getattr(rec, f).restype = ctypes.c_uint32
        rec.kavrix_rec_last_message.restype = ctypes.c_char_p
        rec.kavrix_rec_last_message.argtypes = []
        return rec
    raise LibraryNotFound("kavrix: cannot load the recording library; looked in:\n" + "\n".join(tried) +
                          "\nBuild it (cmake --build build --target kavrix_record) or set KAVRIX_RECORD_LIBRARY.")


_lib = None


def lib():
    """The loaded recording library (loaded on first use: devices work without it)."""
    global _lib
    if _lib is None:
        _lib = _load()
    return _lib


def message():
    return (lib().kavrix_rec_last_message() or b"").decode("utf-8", "replace")
