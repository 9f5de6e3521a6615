# What both mingw-w64 toolchain files share: Debian's mingw-w64 of the posix thread model
# (std::thread and std::mutex need it) for the processor the including file sets
# (CMAKE_SYSTEM_PROCESSOR: x86_64 or i686), and the search for libraries and packages
# kept to that toolchain's own folder.
set(CMAKE_SYSTEM_NAME Windows)

set(KAVRIX_MINGW_PREFIX ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVRIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVRIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVRIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVRIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
