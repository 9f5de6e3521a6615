# Included by tests/CMakeLists.txt in the Windows build: the stand-ins of Windows' USB
# stack through which the suites run a second time on the Windows backend, and that
# run. The stand-in setupapi.dll answers enumeration from the simulated devices and puts
# its stand-ins of CreateFileA, CloseHandle and DeviceIoControl (the legacy driver) in
# the library's imports; the stand-in WinUSB.dll answers the WinUSB calls. Both sit
# beside the test programs; wine takes them in place of its own only in this run
# (KAVRIX_WINE_DLL_OVERRIDES, read by scripts/wine-run.sh). The library is unchanged on
# disk; the stand-ins reach its simulator through its one internal entry, exported by
# ordinal only.
set(standin_dir ${CMAKE_CURRENT_LIST_DIR})
foreach(standin setupapi winusb)
  set(target kavrix_standin_${standin})
  add_library(${target} SHARED)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${standin})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/library)
  target_compile_definitions(${target} PRIVATE KAVRIX_SIM_DEVICE_STACK_ORDINAL=${KAVRIX_SIM_DEVICE_STACK_ORDINAL})
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endforeach()
target_sources(kavrix_standin_setupapi PRIVATE
  ${standin_dir}/DeviceStack.cpp ${standin_dir}/SetupApi.cpp ${standin_dir}/setupapi.def)
target_sources(kavrix_standin_winusb PRIVATE ${standin_dir}/WinUsb.cpp ${standin_dir}/winusb.def)
set_target_properties(kavrix_standin_winusb PROPERTIES OUTPUT_NAME WinUSB)
target_link_libraries(kavrix_standin_winusb PRIVATE kavrix_standin_setupapi)

# One ctest entry per suite in this mode, label win32: the suite's program with the
# Windows skips and this mode's own (KAVRIX_WIN32_BACKEND_SKIPS).
function(kavrix_test_through_win32 name target skips)
  kavrix_suite_skips(own ${name} ${KAVRIX_WIN32_BACKEND_SKIPS})
  set(filter "${skips}")
  if(filter AND own)
    string(APPEND filter ":")
  endif()
  string(APPEND filter "${own}")
  set(args)
  if(filter)
    set(args "--gtest_filter=-${filter}")
  endif()
  add_dependencies(${target} kavrix_standin_setupapi kavrix_standin_winusb kavrix-tool)
  add_test(NAME win32.${name} COMMAND ${target} ${args})
  set_tests_properties(win32.${name} PROPERTIES
    ENVIRONMENT "KAVRIX_BACKEND=native;KAVRIX_WINE_DLL_OVERRIDES=setupapi,winusb=n"
    LABELS win32 TIMEOUT 1200)
endfunction()
