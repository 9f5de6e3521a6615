"""A scan in volts: channels 0 to 7 of the first bulk A/D device, 0 to 10 V."""
from _common import first_bulk_analog_device

dev = first_bulk_analog_device()
if dev is None:
    print("no device with analog input")
    raise SystemExit(3)
for channel in range(8):
    dev.adc_range(channel, 0)  # 0 to 10 V
dev.adc_channels(0, 7)
dev.adc_oversample(3)
for channel, volts in enumerate(dev.adc_scan_volts()):
    print(f"device {dev.index} channel {channel}: {volts:.4f} V")
