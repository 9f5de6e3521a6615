// libusb's error codes as the Windows codes the library reads after a failed call.
#pragma once

#include <cstdint>

namespace kavrix::platform {

// The one table, from a libusb_error (negative) to a Windows code:
//   LIBUSB_ERROR_IO            ERROR_GEN_FAILURE (31)
//   LIBUSB_ERROR_INVALID_PARAM ERROR_INVALID_PARAMETER (87)
//   LIBUSB_ERROR_ACCESS        ERROR_ACCESS_DENIED (5)
//   LIBUSB_ERROR_NO_DEVICE     ERROR_DEVICE_NOT_CONNECTED (1167): the device is gone
//   LIBUSB_ERROR_NOT_FOUND     ERROR_NOT_FOUND (1168)
//   LIBUSB_ERROR_BUSY          ERROR_BUSY (170)
//   LIBUSB_ERROR_TIMEOUT       ERROR_SEM_TIMEOUT (121)
//   LIBUSB_ERROR_OVERFLOW      ERROR_GEN_FAILURE (31): the device sent more than asked
//   LIBUSB_ERROR_PIPE          ERROR_GEN_FAILURE (31): a stall, as WinUSB reports it
//   LIBUSB_ERROR_INTERRUPTED   ERROR_OPERATION_ABORTED (995)
//   LIBUSB_ERROR_NO_MEM        ERROR_NOT_ENOUGH_MEMORY (8)
//   LIBUSB_ERROR_NOT_SUPPORTED ERROR_NOT_SUPPORTED (50)
//   LIBUSB_ERROR_OTHER and any code not listed: ERROR_GEN_FAILURE (31)
// Success (0 or a positive count) gives 0.
std::uint32_t WindowsCodeOfLibusbError(int error);

}  // namespace kavrix::platform
