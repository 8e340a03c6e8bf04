# Warnings as errors on our own code only (third-party headers come in as
# system includes and stay quiet).
set(QUORVANE_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  -Wformat=2 -Werror)

function(quorvane_warnings target)
  target_compile_options(${target} PRIVATE ${QUORVANE_WARNING_FLAGS})
endfunction()

# For targets that also compile generated code (Qt's QML compiler output):
# the flags go on our own listed sources only.
function(quorvane_warnings_on_sources)
  foreach(source ${ARGN})
    if(source MATCHES "\\.cpp$")
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${QUORVANE_WARNING_FLAGS})
    endif()
  endforeach()
endfunction()
