# Cross-building for 64-bit ARM Linux (a Raspberry Pi with a 64-bit system, and other
# aarch64 boards) on Linux with Debian's g++-aarch64-linux-gnu. The target's libraries
# (libusb-1.0, GoogleTest) come from Debian's multiarch packages of arm64, in
# /usr/lib/aarch64-linux-gnu; the headers of every architecture share /usr/include.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KAVRIX_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KAVRIX_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${KAVRIX_CROSS_PREFIX}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KAVRIX_CROSS_PREFIX})

# Libraries and packages of the target only: its multiarch folder and the cross
# toolchain's own, never the build machine's (x86_64-linux-gnu is not searched).
set(CMAKE_FIND_ROOT_PATH /usr/${KAVRIX_CROSS_PREFIX} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files only (libusb-1.0 of arm64), with no fallback
# to the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KAVRIX_CROSS_PREFIX}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
