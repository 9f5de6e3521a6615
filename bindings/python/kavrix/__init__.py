"""KAVRIX for Python: the devices of the family through the KAVRIX library (ctypes).

    import kavrix
    for dev in kavrix.devices():
        print(dev, dev.serial_number)

Errors raise kavrix.KavrixError with the Windows code (`code`) and its name (`name`).
Bad argument values raise ValueError naming the range, before anything is sent. With no
device, devices() warns (kavrix.NoDevicesWarning) why, and how to use the simulator.
"""
__version__ = "0.1"

from . import errors, sim
from .device import Device, check_devices, device, device_by_eeprom, devices
from .errors import KavrixError
from .firmware import upload_firmware
from ._loader import LibraryNotFound
from ._backend import NoDevicesWarning
from ._recording import Recorder

__all__ = ["Device", "KavrixError", "LibraryNotFound", "NoDevicesWarning", "Recorder", "check_devices", "device", "device_by_eeprom", "devices", "errors", "sim", "upload_firmware"]
