// The Windows name of a library error code, for messages of the tools.
#pragma once

#include <cstdint>
#include <string>

namespace kavrix::cli {

// The Windows name of a library error code ("ERROR_FILE_NOT_FOUND"), or "".
std::string ErrorName(std::uint32_t code);

}  // namespace kavrix::cli
