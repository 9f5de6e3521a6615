# What the Windows cross-build takes from the build machine: the header-only libraries
# of Debian's packages (nlohmann-json, CLI11) and GoogleTest built from Debian's sources.
# Only the libraries' own folders are put on the include path, never /usr/include as a
# whole: glibc's headers would shadow mingw-w64's.
set(KAVRIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian: googletest)")

set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(pair "nlohmann_json::nlohmann_json:nlohmann/json.hpp" "CLI11::CLI11:CLI/CLI.hpp")
  string(REGEX MATCH "^(.+):([^/]+)/(.+)$" _ "${pair}")
  set(target ${CMAKE_MATCH_1})
  set(dir ${CMAKE_MATCH_2})
  set(header ${CMAKE_MATCH_3})
  if(NOT EXISTS /usr/include/${dir}/${header})
    message(FATAL_ERROR "/usr/include/${dir}/${header} not found: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${host_headers})
endforeach()

if(KAVRIX_BUILD_TESTS)
  if(NOT EXISTS ${KAVRIX_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${KAVRIX_GTEST_SOURCE}: run scripts/setup.sh")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KAVRIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
