# Included by tests/CMakeLists.txt: the suites run through the real libusb-1.0, which
# meets the simulator's devices at the kernel's boundary (sysfs, udev events, usbfs
# ioctls), emulated by umockdev in the test process.
#
# The library is built a second time from the same objects, with the bus that turns the
# simulator's devices into sysfs devices and answers their usbfs files: it reaches the
# simulator's devices inside the library. Preloaded after umockdev's own preload library,
# it stands in for the library the test programs link (same name and soname).
pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
if(NOT UMOCKDEV_FOUND)
  message(STATUS "umockdev-1.0 not found: the umockdev suites are not built")
  return()
endif()
find_file(KAVRIX_UMOCKDEV_PRELOAD libumockdev-preload.so.0 PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib
  NO_DEFAULT_PATH)
if(NOT KAVRIX_UMOCKDEV_PRELOAD)
  message(STATUS "libumockdev-preload.so.0 not found: the umockdev suites are not built")
  return()
endif()

add_library(kavrix_umockdev SHARED $<TARGET_OBJECTS:kavrix_objects>
  ${CMAKE_CURRENT_LIST_DIR}/UsbfsBus.cpp ${CMAKE_CURRENT_LIST_DIR}/UsbfsFile.cpp ${CMAKE_CURRENT_LIST_DIR}/UsbfsPoll.cpp)
target_include_directories(kavrix_umockdev PRIVATE
  $<TARGET_PROPERTY:kavrix_objects,INTERFACE_INCLUDE_DIRECTORIES> ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavrix_umockdev PRIVATE PkgConfig::LIBUSB PkgConfig::UMOCKDEV Threads::Threads
  nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
# The library's export list, libudev's receive call in front of libudev's own, and poll
# in front of libc's.
get_filename_component(kavrix_exports_dir ${KAVRIX_EXPORT_NAMES} DIRECTORY)
file(READ ${kavrix_exports_dir}/kavrix.map kavrix_map)
string(REPLACE "global:\n" "global:\n    udev_monitor_receive_device;\n    poll;\n" umockdev_map "${kavrix_map}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/umockdev/kavrix.map CONTENT "${umockdev_map}")
get_target_property(kavrix_link_options kavrix LINK_OPTIONS)
string(REPLACE "${kavrix_exports_dir}/kavrix.map" "${CMAKE_CURRENT_BINARY_DIR}/umockdev/kavrix.map"
  umockdev_link_options "${kavrix_link_options}")
target_link_options(kavrix_umockdev PRIVATE ${umockdev_link_options})
set_target_properties(kavrix_umockdev PROPERTIES
  OUTPUT_NAME kavrix
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/umockdev
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/umockdev/kavrix.map")

set(KAVRIX_UMOCKDEV_LIBRARY ${CMAKE_CURRENT_BINARY_DIR}/umockdev/libkavrix.so.${PROJECT_VERSION_MAJOR})
# One variable: the bus library, once loaded, selects the libusb backend and the
# simulated devices' vendor ID itself (a list of variables does not survive the
# discovered tests' properties).
set(umockdev_env "LD_PRELOAD=${KAVRIX_UMOCKDEV_PRELOAD}:${KAVRIX_UMOCKDEV_LIBRARY}")

function(kavrix_test_through_umockdev target)
  add_dependencies(${target} kavrix_umockdev)
  if(TARGET kavrix-tool)
    add_dependencies(${target} kavrix-tool)  # the tool's tests run it, through the same preloads
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "umockdev." ${ARGN}
    PROPERTIES ENVIRONMENT "${umockdev_env}" LABELS umockdev
    DISCOVERY_TIMEOUT 60)
endfunction()

# (analog_out's queued and immediate D/A devices have product IDs with bit 15 clear,
# which Linux lists as devices waiting for their firmware: their tests skip themselves.)
foreach(name core identity digital stream analog_in analog_out)
  kavrix_test_through_umockdev(${name}_tests)
endforeach()
# Of the fault tables, the unplug rows (a device leaving the bus is udev's remove event
# and ENODEV on its file) and the never-answering rows (an end or close kills the URB
# that waits).
kavrix_test_through_umockdev(faults_tests TEST_FILTER "*UnplugTable*:*NeverAnsweringTable*")
# The libusb backend's own tests, where the kernel's answers can give what they check.
if(TARGET libusb_tests)
  kavrix_test_through_umockdev(libusb_tests)
endif()

# What only this mode shows: libusb's own time limit, unplug during a transfer, udev's
# announcements.
file(GLOB umockdev_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/umockdev/*.cpp)
add_executable(umockdev_tests ${umockdev_test_sources})
target_precompile_headers(umockdev_tests REUSE_FROM kavrix_test_pch)
kavrix_test_program(umockdev_tests UNITY)
target_link_libraries(umockdev_tests PRIVATE kavrix_test_support GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
kavrix_test_through_umockdev(umockdev_tests)
