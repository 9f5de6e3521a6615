"""KAVRIX for Python: the devices of the family through the KAVRIX library (ctypes).

    import kavrix
    for dev in kavrix.devices():
        print(dev, dev.serial_number)

Errors raise kavrix.KavrixError with the Windows code (`code`) and its name (`name`).
"""
from . import errors, sim
from .device import Device, device, devices
from .errors import KavrixError
from .firmware import upload_firmware
from ._loader import LibraryNotFound

__all__ = ["Device", "KavrixError", "LibraryNotFound", "device", "devices", "errors", "sim", "upload_firmware"]
