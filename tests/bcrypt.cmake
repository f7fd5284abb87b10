# The bcrypt method built for Windows from libxcrypt's source gives the same
# texts as Linux's libxcrypt (crypt_rn, through a native program).
norvo_test_executable(bcrypt_probe bcrypt/bcrypt_probe.cpp)
target_link_libraries(bcrypt_probe PRIVATE norvo_static)

set(NORVO_CRYPT_RN_REF ${CMAKE_CURRENT_BINARY_DIR}/crypt_rn_ref_linux)
add_custom_command(
  OUTPUT ${NORVO_CRYPT_RN_REF}
  COMMAND /usr/bin/gcc -O2 -o ${NORVO_CRYPT_RN_REF} ${CMAKE_CURRENT_SOURCE_DIR}/bcrypt/crypt_rn_ref.c -lcrypt
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bcrypt/crypt_rn_ref.c
  COMMENT "Building the Linux reference of crypt_rn")
add_custom_target(norvo_crypt_rn_ref ALL DEPENDS ${NORVO_CRYPT_RN_REF})

add_test(NAME bcrypt_matches_linux_libxcrypt
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/bcrypt/check_bcrypt.py
                 ${CMAKE_CROSSCOMPILING_EMULATOR} -- $<TARGET_FILE:bcrypt_probe> ${NORVO_CRYPT_RN_REF})
set_tests_properties(bcrypt_matches_linux_libxcrypt PROPERTIES LABELS unit TIMEOUT 120)
