"""What the examples share: finding a device of a kind."""
import kavrix


def first_bulk_analog_device():
    """The first device with the bulk A/D configuration block, or None."""
    for dev in kavrix.devices():
        try:
            if len(dev.adc_config()) >= 20:
                return dev
        except kavrix.KavrixError:
            pass
    return None
