# The source and build trees' paths for the tests and benchmarks, compiled
# into one small library (tests/support/test_paths.*). Test files name no
# absolute path at compile time, so their objects are the same in every clone
# and a clone elsewhere on the machine takes them from the compiler cache.
add_library(quorvane_test_paths STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_paths.cpp)
target_include_directories(quorvane_test_paths PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(quorvane_test_paths PRIVATE
  QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVANE_CLI_PROGRAM="$<TARGET_FILE:quorvane>"
  QUORVANE_DESKTOP_PROGRAM="$<$<TARGET_EXISTS:quorvane-desktop>:$<TARGET_FILE:quorvane-desktop>>")
quorvane_warnings(quorvane_test_paths)
