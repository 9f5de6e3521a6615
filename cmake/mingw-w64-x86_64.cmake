# Cross-building KAVRIX.dll (64-bit Windows) on Linux with Debian's mingw-w64
# (scripts/cross-windows.sh).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
