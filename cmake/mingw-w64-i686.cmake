# Cross-building the PCI card tools (32-bit Windows programs and the stand-in
# PELMOR.dll) on Linux with Debian's mingw-w64 (scripts/cross-windows-pci.sh).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
