# Library sources. Files ending in _posix.cpp are native stand-ins for the
# sanitizer build only; everything else goes into the Windows DLL.
set(NORVO_SOURCE_DIRS core core/platform core/codec core/https core/qr upload account services)
set(NORVO_SOURCES)
foreach(dir ${NORVO_SOURCE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../${dir}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/../${dir}/*.c)
  list(FILTER dir_sources EXCLUDE REGEX "_posix\\.cpp$")
  list(APPEND NORVO_SOURCES ${dir_sources})
endforeach()
# Third-party sources that the build obtains (added by the dependency scripts' CMake fragments).
file(GLOB dep_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/deps/*.cmake)
foreach(fragment ${dep_fragments})
  include(${fragment})
endforeach()
