"""The library's Windows error codes, their names, and the exception that carries them."""

# The same names and numbers as include/kavrix/kavrix_errors.h (a test keeps them equal).
NAMES = {
    0: "ERROR_SUCCESS",
    1: "ERROR_INVALID_FUNCTION",
    2: "ERROR_FILE_NOT_FOUND",
    4: "ERROR_TOO_MANY_OPEN_FILES",
    5: "ERROR_ACCESS_DENIED",
    6: "ERROR_INVALID_HANDLE",
    8: "ERROR_NOT_ENOUGH_MEMORY",
    13: "ERROR_INVALID_DATA",
    14: "ERROR_OUTOFMEMORY",
    21: "ERROR_NOT_READY",
    24: "ERROR_BAD_LENGTH",
    25: "ERROR_SEEK",
    30: "ERROR_READ_FAULT",
    31: "ERROR_GEN_FAILURE",
    32: "ERROR_SHARING_VIOLATION",
    38: "ERROR_HANDLE_EOF",
    50: "ERROR_NOT_SUPPORTED",
    52: "ERROR_DUP_NAME",
    87: "ERROR_INVALID_PARAMETER",
    111: "ERROR_BUFFER_OVERFLOW",
    121: "ERROR_SEM_TIMEOUT",
    122: "ERROR_INSUFFICIENT_BUFFER",
    126: "ERROR_MOD_NOT_FOUND",
    170: "ERROR_BUSY",
    183: "ERROR_ALREADY_EXISTS",
    186: "ERROR_INVALID_FLAG_NUMBER",
    259: "ERROR_NO_MORE_ITEMS",
    487: "ERROR_INVALID_ADDRESS",
    995: "ERROR_OPERATION_ABORTED",
    997: "ERROR_IO_PENDING",
    998: "ERROR_NOACCESS",
    1104: "ERROR_NO_DATA_DETECTED",
    1167: "ERROR_DEVICE_NOT_CONNECTED",
    1168: "ERROR_NOT_FOUND",
    1349: "ERROR_BAD_TOKEN_TYPE",
    1359: "ERROR_INTERNAL_ERROR",
    1413: "ERROR_INVALID_INDEX",
    1460: "ERROR_TIMEOUT",
    1617: "ERROR_DEVICE_REMOVED",
    1784: "ERROR_INVALID_USER_BUFFER",
}

# ERROR_FILE_NOT_FOUND = 2 ... as module attributes, for comparisons in applications.
globals().update({name: code for code, name in NAMES.items()})


def name_of(code):
    """The code's name, or "" for a code the library does not use."""
    return NAMES.get(code, "")


class KavrixError(Exception):
    """A library function failed: `code` is the Windows error code, `name` its name,
    `function` the library function that returned it."""

    def __init__(self, function, code):
        self.function = function
        self.code = code
        self.name = name_of(code)
        label = f"{code} ({self.name})" if self.name else str(code)
        super().__init__(f"{function} failed: error {label}")


def check(function, code):
    """Raises KavrixError for a nonzero code."""
    if code:
        raise KavrixError(function, code)


def partial(function, code, **done):
    """A KavrixError for a call that did part of its work: `done` (for example
    bytes_transferred=...) says how much, as attributes of the error."""
    error = KavrixError(function, code)
    for key, value in done.items():
        setattr(error, key, value)
    return error
