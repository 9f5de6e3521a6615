# Included by tests/CMakeLists.txt: the stand-in library and the suites that run through it.
add_library(kavrix_usb_double SHARED $<TARGET_OBJECTS:kavrix_objects> ${CMAKE_CURRENT_LIST_DIR}/UsbDouble.cpp)
target_include_directories(kavrix_usb_double PRIVATE
  $<TARGET_PROPERTY:kavrix_objects,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:PkgConfig::LIBUSB,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(kavrix_usb_double PRIVATE Threads::Threads nlohmann_json::nlohmann_json)
get_target_property(kavrix_link_options kavrix LINK_OPTIONS)
target_link_options(kavrix_usb_double PRIVATE ${kavrix_link_options})
get_target_property(kavrix_link_depends kavrix LINK_DEPENDS)
set_target_properties(kavrix_usb_double PROPERTIES
  OUTPUT_NAME kavrix
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/usb_double
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS "${kavrix_link_depends}")

set(KAVRIX_USB_DOUBLE ${CMAKE_CURRENT_BINARY_DIR}/usb_double/libkavrix.so.${PROJECT_VERSION_MAJOR})
# One ctest entry per suite, the whole program run under the stand-in.
set(usb_double_env KAVRIX_BACKEND=native KAVRIX_USB_VID=4B58 LD_PRELOAD=${KAVRIX_USB_DOUBLE})
function(kavrix_test_through_libusb name target)
  add_dependencies(${target} kavrix_usb_double)
  add_test(NAME libusb.${name} COMMAND ${target})
  set_tests_properties(libusb.${name} PROPERTIES ENVIRONMENT "${usb_double_env}" LABELS libusb TIMEOUT 900)
endfunction()

# The suites that run a second time, through the libusb backend.
foreach(name core identity digital analog_in)
  kavrix_test_through_libusb(${name} ${name}_tests)
endforeach()

# The pipes that never answer: the backend's asynchronous transfers cut short by the ends.
add_dependencies(faults_tests kavrix_usb_double)
add_test(NAME libusb.faults_never_answering COMMAND faults_tests --gtest_filter=Faults/NeverAnsweringTable.*)
set_tests_properties(libusb.faults_never_answering PROPERTIES ENVIRONMENT "${usb_double_env}" LABELS libusb TIMEOUT 300)

# The backend's own tests: the error table, claims, paths, the settings.
file(GLOB libusb_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/libusb/*.cpp)
add_executable(libusb_tests ${libusb_test_sources})
target_precompile_headers(libusb_tests REUSE_FROM kavrix_test_pch)
kavrix_test_program(libusb_tests UNITY)
target_link_libraries(libusb_tests PRIVATE kavrix_test_support GTest::gtest_main Threads::Threads)
target_compile_definitions(libusb_tests PRIVATE KAVRIX_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
add_dependencies(libusb_tests kavrix-tool)
kavrix_test_through_libusb(backend libusb_tests)
