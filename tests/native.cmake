# The native sanitizer build of the platform-free code (tests/native). Its
# programs are host executables, not targets of this project, so ctest runs
# them directly rather than under Wine. The first test (re)builds them.
set(NORVO_NATIVE_DIR ${CMAKE_BINARY_DIR}/native)
add_test(NAME native_build COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/pretest.d/native.sh --build-only)
set_tests_properties(native_build PROPERTIES FIXTURES_SETUP norvo_native
                     ENVIRONMENT NORVO_BUILD_DIR=${CMAKE_BINARY_DIR} LABELS native)

set(native_groups
    "msgpack|MsgPack*"
    "text|Base64*:UrlForm*:Hex*"
    "sha512|Sha512Software*"
    "log|LogFormat*:LogUnderLock*"
    "account|AccountText*"
    "credential_blob|LoginCredentialBlob*:HmacSha512Software*"
    "services|ServiceText*:*/FetchAnswers.*")
foreach(group ${native_groups})
  string(REPLACE "|" ";" parts "${group}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  add_test(NAME native_asan_${name} COMMAND ${NORVO_NATIVE_DIR}/native_tests --gtest_filter=${filter})
  set_tests_properties(native_asan_${name} PROPERTIES FIXTURES_REQUIRED norvo_native LABELS native
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endforeach()

# Debian's msgpack-c writes the same bytes for the benchmark's trees.
add_test(NAME native_msgpackc_same_bytes COMMAND ${NORVO_NATIVE_DIR}/native_bench --check)
set_tests_properties(native_msgpackc_same_bytes PROPERTIES FIXTURES_REQUIRED norvo_native LABELS native)
