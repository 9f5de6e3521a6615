# Cross-building the PCI card tools (32-bit Windows programs and the stand-in
# PELMOR.dll) on Linux with Debian's mingw-w64, posix thread model (std::thread
# and std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KAVRIX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVRIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVRIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVRIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVRIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
