// The Windows names of the library's error codes, shared by the command-line tool and the
// panel so that both print a failure the same way.
#include "ErrorName.h"

namespace kavrix::cli {

// A switch over fixed codes yields the Windows symbolic name, and any code not listed falls to
// default and yields "". Fail prints the name in parentheses only when it is not empty, so an
// unlisted code such as 3, which FailureWords still gives words to, shows only its number.
std::string ErrorName(std::uint32_t code) {
  switch (code) {
    case 0: return "ERROR_SUCCESS";
    case 2: return "ERROR_FILE_NOT_FOUND";
    case 4: return "ERROR_TOO_MANY_OPEN_FILES";
    case 6: return "ERROR_INVALID_HANDLE";
    case 8: return "ERROR_NOT_ENOUGH_MEMORY";
    case 13: return "ERROR_INVALID_DATA";
    case 14: return "ERROR_OUTOFMEMORY";
    case 21: return "ERROR_NOT_READY";
    case 24: return "ERROR_BAD_LENGTH";
    case 25: return "ERROR_SEEK";
    case 30: return "ERROR_READ_FAULT";
    case 31: return "ERROR_GEN_FAILURE";
    case 38: return "ERROR_HANDLE_EOF";
    case 50: return "ERROR_NOT_SUPPORTED";
    case 52: return "ERROR_DUP_NAME";
    case 87: return "ERROR_INVALID_PARAMETER";
    case 111: return "ERROR_BUFFER_OVERFLOW";
    case 121: return "ERROR_SEM_TIMEOUT";
    case 122: return "ERROR_INSUFFICIENT_BUFFER";
    case 126: return "ERROR_MOD_NOT_FOUND";
    case 170: return "ERROR_BUSY";
    case 183: return "ERROR_ALREADY_EXISTS";
    case 186: return "ERROR_INVALID_FLAG_NUMBER";
    case 487: return "ERROR_INVALID_ADDRESS";
    case 995: return "ERROR_OPERATION_ABORTED";
    case 998: return "ERROR_NOACCESS";
    case 1104: return "ERROR_NO_DATA_DETECTED";
    case 1167: return "ERROR_DEVICE_NOT_CONNECTED";
    case 1168: return "ERROR_NOT_FOUND";
    case 1349: return "ERROR_BAD_TOKEN_TYPE";
    case 1359: return "ERROR_INTERNAL_ERROR";
    case 1413: return "ERROR_INVALID_INDEX";
    case 1460: return "ERROR_TIMEOUT";
    case 1617: return "ERROR_DEVICE_REMOVED";
    case 1784: return "ERROR_INVALID_USER_BUFFER";
    // The empty string means no known name; callers test for it rather than printing an empty
    // name.
    default: return "";
  }
}

}  // namespace kavrix::cli
