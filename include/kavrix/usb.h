/* Linux: the library's real-device backend (libusb-1.0).
 *
 * The family's devices are the USB devices of the configured vendor ID: KAVRIX_USB_VID
 * (hexadecimal, e.g. 4B58) and optionally KAVRIX_USB_PIDS (a comma-separated list),
 * else "vid = ..." and "pids = ..." lines in $XDG_CONFIG_HOME/kavrix/usb.conf
 * (~/.config/kavrix/usb.conf) or /etc/kavrix/usb.conf. */
#ifndef KAVRIX_USB_H
#define KAVRIX_USB_H

#include "kavrix/kavrix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One line saying why the libusb backend in use finds no devices (no vendor ID
 * configured, a setting it cannot read, libusb would not start), or "" when it has
 * nothing to report or is not the backend in use. Valid until the thread's next call. */
KAVRIX_API const char* kavrix_usb_status(void);

#ifdef __cplusplus
}
#endif

#endif
