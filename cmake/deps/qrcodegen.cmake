# qrcodegen's C++ edition, from the orig tarball of Debian's source package
# (scripts/deps.d/qrcodegen.sh). Debian's own header adds a member to the
# classes, so only the orig header is used with the orig source.
if(NOT DEFINED NORVO_DEPS_DIR)
  set(NORVO_DEPS_DIR "${CMAKE_SOURCE_DIR}/build/deps" CACHE PATH "Third-party sources obtained by scripts/deps.d")
endif()
set(NORVO_QRCODEGEN_DIR "${NORVO_DEPS_DIR}/qrcodegen/cpp")
if(NOT EXISTS "${NORVO_QRCODEGEN_DIR}/qrcodegen.cpp" OR NOT EXISTS "${NORVO_QRCODEGEN_DIR}/qrcodegen.hpp")
  message(FATAL_ERROR "qrcodegen is missing in ${NORVO_QRCODEGEN_DIR}: run scripts/setup.sh "
                      "(or NORVO_DEPS_DIR=${NORVO_DEPS_DIR} bash scripts/deps.d/qrcodegen.sh).")
endif()
list(APPEND NORVO_SOURCES "${NORVO_QRCODEGEN_DIR}/qrcodegen.cpp")
list(APPEND NORVO_EXTRA_INCLUDES "${NORVO_QRCODEGEN_DIR}")
