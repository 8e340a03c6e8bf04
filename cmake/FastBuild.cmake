# Build speed: compile through ccache and link with mold when they are
# installed (scripts/bootstrap installs both). The cache lives in the user's
# cache folder and paths are taken relative to the source tree, so a fresh
# clone of the project on the same machine rebuilds from the cache. In its
# depend mode ccache keys a result on the compiler's own dependency list, so
# a miss costs one compile instead of a preprocessor run and a compile. Its
# inode cache keeps the hash of every file it has read until the file
# changes: a hit on a source that loads a precompiled header (hundreds of MB)
# then no longer hashes the header again.
#
# ccache's own guard against a header changed while a compile runs stays on
# (no include_file_mtime/ctime sloppiness): without it, a checkout or merge
# during a build can store an object made from the old header under the new
# header's hash, and every later clone builds from that object. The
# namespace is part of every key; raising it leaves all earlier results
# behind, which is how a cache that took such an object is set right.
option(QUORVANE_USE_CCACHE "Compile through ccache when it is installed" ON)
option(QUORVANE_USE_MOLD "Link with mold when it is installed" ON)

find_program(QUORVANE_CCACHE ccache)
if(QUORVANE_USE_CCACHE AND QUORVANE_CCACHE)
  set(launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=true
      CCACHE_DEPEND=true
      CCACHE_INODECACHE=true
      CCACHE_SLOPPINESS=pch_defines,time_macros
      CCACHE_NAMESPACE=quorvane-2
      ${QUORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  message(STATUS "Compiler cache: ${QUORVANE_CCACHE}")
endif()

find_program(QUORVANE_MOLD mold)
if(QUORVANE_USE_MOLD AND QUORVANE_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)
  add_link_options(-fuse-ld=mold)
  set(QUORVANE_LINKS_WITH_MOLD ON)
  message(STATUS "Linker: ${QUORVANE_MOLD}")
endif()

# How much debug information the default build carries: "lines" (-g1: file
# and line in backtraces, profiles and sanitizer reports) or "full" (-g: also
# variables and types, for stepping through in a debugger). Line tables
# compile about a third faster, so they are the default; a debugging session
# configures -DQUORVANE_DEBUG_INFO=full or the Debug build type.
set(QUORVANE_DEBUG_INFO lines CACHE STRING "Debug information of RelWithDebInfo builds: lines or full")
set_property(CACHE QUORVANE_DEBUG_INFO PROPERTY STRINGS lines full)
if(QUORVANE_DEBUG_INFO STREQUAL "lines" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# Debug information stays in .dwo files beside the objects instead of being
# copied into every program that links the static libraries: the test
# programs link in a fraction of the time and the build tree is a fraction of
# the size. gdb and backtraces find the .dwo files through the objects' paths.
option(QUORVANE_SPLIT_DWARF "Keep debug information in .dwo files" ON)
if(QUORVANE_SPLIT_DWARF AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QUORVANE_SANITIZE)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gsplit-dwarf>)
  # Split objects carry name tables for the debugger; mold folds them into
  # one index per program instead of copying them in whole.
  if(QUORVANE_LINKS_WITH_MOLD)
    add_link_options($<$<CONFIG:Debug,RelWithDebInfo>:-Wl,--gdb-index>)
  endif()
  message(STATUS "Debug information: split (.dwo)")
endif()

# Developer builds under the sanitizers (make sanitize, make sanitize-thread):
# QUORVANE_SANITIZE is the -fsanitize list, e.g. "address,undefined" or "thread".
set(QUORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize=...)")
if(QUORVANE_SANITIZE)
  add_compile_options(-fsanitize=${QUORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUORVANE_SANITIZE})
  # Reports need only line tables, and the sanitizer's own symbolizer reads
  # no .dwo files: -O1 -g1 (as the sanitizers recommend) compiles far faster.
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
  # GCC's uninitialized-use analysis runs after the address and undefined
  # instrumentation is inlined and then reports reads inside libstdc++ that
  # never happen (std::regex's std::function members): off in those builds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND QUORVANE_SANITIZE MATCHES "address|undefined")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  # libstdc++ 12 times mutex waits through a call ThreadSanitizer does not
  # see; the header turns that off (see its comment).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND QUORVANE_SANITIZE MATCHES "thread")
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/tests/sanitizers/libstdcxx_tsan.hpp>")
  endif()
  message(STATUS "Sanitizers: ${QUORVANE_SANITIZE}")
endif()
