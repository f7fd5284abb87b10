# picojson (Debian's picojson-dev) is header-only. Only its header is copied
# into the build tree: /usr/include itself must never reach a mingw build.
# Its locale option keeps "1.5" under any locale; 64-bit integers stay off.
set(NORVO_PICOJSON_DIR ${CMAKE_BINARY_DIR}/picojson_include)
if(NOT EXISTS /usr/include/picojson.h)
  message(FATAL_ERROR "picojson.h is missing: run scripts/setup.sh (package picojson-dev).")
endif()
configure_file(/usr/include/picojson.h ${NORVO_PICOJSON_DIR}/picojson.h COPYONLY)
list(APPEND NORVO_EXTRA_INCLUDES ${NORVO_PICOJSON_DIR})
