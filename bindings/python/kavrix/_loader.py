"""Finds and loads the KAVRIX shared library.

The places, in order: the KAVRIX_LIBRARY environment variable (a file; when it is set,
nothing else is tried), the package's own folder (the copy a wheel bundles, or one copied
beside the package), the build tree of a source checkout (build/library/), then the
system's library search path. The bundled copy comes before the build tree so that an
installed package always runs on the library it was built with. When none of them has it, the
error lists every place that was tried, so a user sees at once what to fix.
"""
import ctypes
import ctypes.util
import os
import sys
from pathlib import Path

if sys.platform == "win32":
    _NAMES = ["KAVRIX.dll"]
else:
    _NAMES = ["libkavrix.so"]


class LibraryNotFound(OSError):
    """The library could not be loaded from any of the places tried."""


def candidates():
    """Every (where, path) pair the loader tries, in order."""
    env = os.environ.get("KAVRIX_LIBRARY")
    if env:
        # Named on purpose: another copy found elsewhere would hide the mistake.
        return [("KAVRIX_LIBRARY", env)]
    found = []
    package = Path(__file__).resolve().parent
    for name in _NAMES:
        found.append(("next to the package", str(package / name)))
    # bindings/python/kavrix -> the checkout's root; the build's library folder there,
    # and on Windows the cross-build's bin folder.
    root = package.parents[2]
    for build in ("build/library", "build", "build-windows/bin"):
        for name in _NAMES:
            found.append(("build tree", str(root / build / name)))
    system = ctypes.util.find_library("kavrix") or ctypes.util.find_library("KAVRIX")
    found.append(("system paths", system or _NAMES[0]))
    return found


def load():
    """The loaded library, or LibraryNotFound naming every place tried and why."""
    loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
    tried = []
    for where, path in candidates():
        is_file_path = os.sep in path or (os.altsep and os.altsep in path)
        if is_file_path and not os.path.exists(path):
            if where == "KAVRIX_LIBRARY":
                tried.append(f"  {where}: {path} (no such file)")
            else:
                tried.append(f"  {where}: {path} (not there)")
            continue
        try:
            return loader(path)
        except OSError as e:
            tried.append(f"  {where}: {path} ({e})")
    raise LibraryNotFound(
        "kavrix: cannot load the KAVRIX library; looked in:\n" + "\n".join(tried) +
        "\nBuild it (cmake --build build --target kavrix) or set KAVRIX_LIBRARY to its path.")
