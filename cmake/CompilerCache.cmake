# Compiles through ccache when it is installed. The cache lives in the user's
# cache folder, and paths are taken relative to the source tree, so that a
# fresh clone of the project on the same machine rebuilds from the cache.
option(QUORVANE_USE_CCACHE "Compile through ccache when it is installed" ON)
find_program(QUORVANE_CCACHE ccache)
if(QUORVANE_USE_CCACHE AND QUORVANE_CCACHE)
  set(launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QUORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  message(STATUS "Compiler cache: ${QUORVANE_CCACHE}")
endif()
