/*
 * Turns libusb's negative error codes into the Windows codes the library sets as the last error,
 * so callers read the same kind of code on either system.
 */
#include "platform/libusb/LibusbErrors.h"

#include <libusb.h>

#include "kavrix/kavrix_errors.h"

namespace kavrix::platform {

std::uint32_t WindowsCodeOfLibusbError(int error) {
  if (error >= 0) return 0;
  switch (error) {
    case LIBUSB_ERROR_INVALID_PARAM: return ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_NOT_FOUND: return ERROR_NOT_FOUND;
    case LIBUSB_ERROR_BUSY: return ERROR_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_INTERRUPTED: return ERROR_OPERATION_ABORTED;
    case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_OVERFLOW:
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_OTHER:
    // The default shares its branch with the four named cases, so every negative code, listed or
    // not, still returns a value from the switch.
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace kavrix::platform
