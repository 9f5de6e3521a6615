# The Qt Test suites' precompiled header: QtTest and QtWidgets, which every one of them
# parses, compiled once per folder in a program of its own with the suites' flags (see
# tests/CMakeLists.txt for why a program, not a library).
#
#   kavrix_qt_test_pch(ANCHOR)                 makes the program
#   target_precompile_headers(T REUSE_FROM ANCHOR)
include(${CMAKE_CURRENT_LIST_DIR}/TestPrograms.cmake)

function(kavrix_qt_test_pch anchor)
  add_executable(${anchor} ${PROJECT_SOURCE_DIR}/tests/support/PchAnchor.cpp)
  target_link_libraries(${anchor} PRIVATE Qt6::Widgets Qt6::Test)
  set_target_properties(${anchor} PROPERTIES AUTOMOC OFF)
  target_precompile_headers(${anchor} PRIVATE <QtTest> <QtWidgets>)
  kavrix_test_program(${anchor})
endfunction()
