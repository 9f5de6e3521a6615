"""Firmware upload: loads every device that waits for its firmware from the Intel HEX
files a list names ("PID=path" lines), then lists the devices again."""
import sys

import kavrix

if len(sys.argv) != 2:
    print("usage: firmware_upload.py LISTFILE", file=sys.stderr)
    raise SystemExit(2)
print("devices before:", [hex(d.pid) for d in kavrix.devices()])
with open(sys.argv[1]) as f:
    loaded = kavrix.upload_firmware(f.read())
print(f"firmware loaded into {loaded} device(s)")
print("devices after:", [hex(d.pid) for d in kavrix.devices()])
