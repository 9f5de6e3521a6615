# Every configuration (host, sanitizers, fuzzers, mingw) compiles through ccache when the
# machine has it, with its cache in the user's cache folder (ccache's default), so that a
# second run on the same machine, or a second build folder, compiles almost nothing.
#
# The settings ride on the launcher rather than in a user's ccache.conf, so that a plain
# `cmake --build` hits the cache exactly as scripts/test.sh does:
#  - base_dir makes the paths of the checkout and its build folders relative, so that
#    build-asan, build-tsan or a second clone share what they have in common;
#  - the sloppiness lets precompiled headers be cached (ccache otherwise refuses them,
#    since it cannot see inside the .gch), and time macros we do not use;
#  - compiler_check by content: the mingw and clang drivers are symlinks whose mtime
#    says nothing;
#  - room for every configuration's objects (five of them, with debug information);
#  - the build folder left out of the hash: debug information names the folder it was
#    compiled in, which the prefix map makes "." so that an object from one clone or
#    folder is right for another (a debugger started in the build folder finds the
#    sources; sanitizer reports name them relative to it);
#  - the inode cache: ccache hashes every header a compilation reads, a precompiled one
#    included, to find its result. The test suites' precompiled headers are 125-150 MB
#    (the Qt ones 380 MB), and every test source of every configuration uses one, so a
#    warm build spent most of a cached test object's time (about 130 ms against 20 ms for
#    a library object) hashing the same file again; with the cache a file is hashed once
#    until its inode, size or times change.
# The settings are passed by env(1), which starts in a fraction of the time `cmake -E env`
# takes: the launcher runs once per compilation, over a thousand times in a full run.
option(KAVRIX_CCACHE "Compile through ccache when it is installed" ON)
if(KAVRIX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(KAVRIX_CCACHE_PROGRAM ccache)
  find_program(KAVRIX_ENV_PROGRAM env)
  if(KAVRIX_CCACHE_PROGRAM)
    get_filename_component(kavrix_ccache_base "${PROJECT_SOURCE_DIR}/.." ABSOLUTE)
    if(KAVRIX_ENV_PROGRAM)
      set(kavrix_env ${KAVRIX_ENV_PROGRAM})
    else()
      set(kavrix_env ${CMAKE_COMMAND} -E env)
    endif()
    set(kavrix_launcher
      ${kavrix_env}
      CCACHE_BASEDIR=${kavrix_ccache_base}
      CCACHE_SLOPPINESS=pch_defines,time_macros
      CCACHE_COMPILERCHECK=content
      CCACHE_MAXSIZE=12G
      CCACHE_NOHASHDIR=true
      CCACHE_INODECACHE=true
      ${KAVRIX_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${kavrix_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${kavrix_launcher})
    add_compile_options(-fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
  endif()
endif()
