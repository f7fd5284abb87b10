# libxcrypt's bcrypt method, compiled from Debian's libxcrypt source
# (scripts/deps.d/xcrypt.sh) with the project's own configuration header
# (third_party/xcrypt/config.h). Random bytes come from the system's
# generator (third_party/xcrypt/random_win.c), not from /dev/urandom.
if(NOT DEFINED NORVO_DEPS_DIR)
  set(NORVO_DEPS_DIR "${CMAKE_SOURCE_DIR}/build/deps" CACHE PATH "Third-party sources obtained by scripts/deps.d")
endif()
set(NORVO_XCRYPT_SRC "${NORVO_DEPS_DIR}/xcrypt/src/lib")
set(NORVO_XCRYPT_GEN "${NORVO_DEPS_DIR}/xcrypt/gen")
set(NORVO_XCRYPT_CONFIG_DIR "${CMAKE_CURRENT_LIST_DIR}/../../third_party/xcrypt")
if(NOT EXISTS "${NORVO_XCRYPT_SRC}/crypt-bcrypt.c" OR NOT EXISTS "${NORVO_XCRYPT_GEN}/crypt.h")
  message(FATAL_ERROR "libxcrypt is missing in ${NORVO_DEPS_DIR}/xcrypt: run scripts/setup.sh "
                      "(or NORVO_DEPS_DIR=${NORVO_DEPS_DIR} bash scripts/deps.d/xcrypt.sh).")
endif()
set(NORVO_XCRYPT_SOURCES
    "${NORVO_XCRYPT_SRC}/crypt.c"
    "${NORVO_XCRYPT_SRC}/crypt-bcrypt.c"
    "${NORVO_XCRYPT_SRC}/util-make-failure-token.c"
    "${NORVO_XCRYPT_SRC}/util-xbzero.c"
    "${NORVO_XCRYPT_CONFIG_DIR}/random_win.c")
# Its config.h must not be seen by the project's own sources: the include
# directories and definitions are given to these files only.
set_source_files_properties(${NORVO_XCRYPT_SOURCES} PROPERTIES
    INCLUDE_DIRECTORIES "${NORVO_XCRYPT_CONFIG_DIR};${NORVO_XCRYPT_GEN};${NORVO_XCRYPT_SRC}"
    COMPILE_DEFINITIONS "HAVE_CONFIG_H;IN_LIBCRYPT"
    COMPILE_OPTIONS "-Wno-sign-compare;-Wno-implicit-fallthrough")
list(APPEND NORVO_SOURCES ${NORVO_XCRYPT_SOURCES})
# crypt.h (crypt_rn, CRYPT_OUTPUT_SIZE) for the callers.
list(APPEND NORVO_EXTRA_INCLUDES "${NORVO_XCRYPT_GEN}")
