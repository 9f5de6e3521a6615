"""Firmware upload into devices that wait for their firmware."""
from ._api import lib


def upload_firmware(files):
    """Loads every waiting device whose product ID has a file: `files` maps product ID
    -> Intel HEX path (or is the library's list text, "PID=path" lines). Returns how many
    devices received firmware; they come back as new devices at the next devices()."""
    if not isinstance(files, str):
        files = "\n".join(f"{pid:04X}={path}" for pid, path in files.items())
    return lib.KAVRIX_UploadD15LoFirmwaresByPID(files.encode())
