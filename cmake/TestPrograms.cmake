# How test programs are compiled, in every configuration. Their own code is what makes up
# most of a build's time (GoogleTest's and nlohmann-json's templates, instantiated and
# optimised again in every source), and none of it is what a test measures or what ships:
#  - -O1 instead of the build type's -O2/-O3: a test source compiles in about two thirds
#    of the time, and the library, simulator and tool keep their own flags;
#  - one compilation per few sources (a unity build): the templates a suite's sources share
#    are instantiated and compiled once per batch, about half the time again. Sources of
#    a suite must therefore not define two helpers of one name, even in anonymous
#    namespaces; a clash is a compile error, never a silent choice.
# Measured on the A/D suite's 13 sources (host, one core): 67 s one by one at -O2, 34 s in
# one unity source, 22 s in one unity source at -O1.
#
#   kavrix_test_program(TARGET [UNITY])
# A precompiled header a program reuses must be made with the same -O, so the programs
# that make them call this too (without UNITY).
function(kavrix_test_program target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -O1)
  endif()
  if("UNITY" IN_LIST ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 5)
  endif()
endfunction()
