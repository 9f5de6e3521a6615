# Builds one example with the command line its first comment gives after "Build:", as a
# user would: in the example's folder, through the shell, with PKG_CONFIG_PATH on a tree
# laid out as an install. Fails when the line is missing or the build fails (a function
# the line does not link, say). Usage:
#   cmake -DSOURCE=file -DTREE=dir -DLIBRARY=libkavrix.so -DINCLUDE=include/kavrix -DOUT=dir
#         -P BuildWithPkgConfig.cmake

# The install tree: the headers and the library linked in (the .pc file is in place).
file(MAKE_DIRECTORY ${TREE}/include ${TREE}/lib ${OUT})
foreach(link ${TREE}/include/kavrix ${TREE}/lib/libkavrix.so)
  if(IS_SYMLINK ${link} OR EXISTS ${link})
    file(REMOVE ${link})
  endif()
endforeach()
file(CREATE_LINK ${INCLUDE} ${TREE}/include/kavrix SYMBOLIC)
file(CREATE_LINK ${LIBRARY} ${TREE}/lib/libkavrix.so SYMBOLIC)

file(READ ${SOURCE} text)
get_filename_component(name ${SOURCE} NAME)
get_filename_component(folder ${SOURCE} DIRECTORY)
if(NOT text MATCHES "Build: ([^\n]+)")
  message(FATAL_ERROR "${name}: no \"Build:\" line at its top")
endif()
string(STRIP "${CMAKE_MATCH_1}" line)
string(REGEX REPLACE " *\\*/$" "" line "${line}")
get_filename_component(program ${SOURCE} NAME_WE)
set(command "${line} -o ${OUT}/${program}")
message("${name}: ${command}")
set(ENV{PKG_CONFIG_PATH} ${TREE}/lib/pkgconfig)
execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${folder}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${name}: its build line failed (${rc})")
endif()
