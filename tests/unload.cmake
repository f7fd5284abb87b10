# A game stand-in in a process of its own that never loads WinHTTP: the
# library unloaded with a request still open, and what each load and unload
# leaves behind, beside an empty library built with the same runtime flags.
norvo_test_executable(unload_host ${CMAKE_CURRENT_SOURCE_DIR}/unload/unload_host.cpp)
target_link_libraries(unload_host PRIVATE test_host ws2_32)
# Its sessions with requests reach the mock through its state file.
target_include_directories(unload_host PRIVATE ${NORVO_MOCK_CLIENT_INCLUDE})
target_compile_definitions(unload_host PRIVATE NORVO_MOCK_STATE_FILE="${NORVO_MOCK_STATE}")
add_dependencies(unload_host norvoUpload)

add_library(norvoEmpty SHARED ${CMAKE_CURRENT_SOURCE_DIR}/unload/empty_dll.cpp)
set_target_properties(norvoEmpty PROPERTIES PREFIX "")
target_compile_options(norvoEmpty PRIVATE ${NORVO_COMPILE_OPTIONS})
target_link_options(norvoEmpty PRIVATE -static -static-libgcc -static-libstdc++)

add_dependencies(session_tests unload_host norvoEmpty)

# The figures, printed, never failing: the library with a short session per
# load, then the empty library.
add_test(NAME reload_bench COMMAND unload_host reload norvoUpload.dll 20 session)
add_test(NAME reload_bench_empty_library COMMAND unload_host reload norvoEmpty.dll 20)
set_tests_properties(reload_bench reload_bench_empty_library PROPERTIES LABELS bench RUN_SERIAL TRUE)
# The library with telemetry and a device-code login at each load, against
# the configured mock servers (about 1.4 s a load: the login's poll waits a second).
add_test(NAME reload_requests_bench COMMAND unload_host reload norvoUpload.dll 24 requests)
set_tests_properties(reload_requests_bench PROPERTIES LABELS bench RUN_SERIAL TRUE FIXTURES_REQUIRED norvo_mock
                     RESOURCE_LOCK "norvo_configured_servers;norvo_account_servers" TIMEOUT 150)

# The unload case runs the stand-in several times, each a whole stall long;
# the reloads with requests play a login at each load, under the account lock too.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/unload_timeouts.cmake
     "if(DEFINED session_tests_TESTS)\n"
     "  set_tests_properties(Lifecycle.RequestStalledAtShutdownWithAHostThatNeverLoadsWinHttp PROPERTIES TIMEOUT 150)\n"
     "  set_tests_properties(Lifecycle.EachReloadWithRequestsLeavesLittleBehind PROPERTIES TIMEOUT 120\n"
     "    RESOURCE_LOCK \"norvo_configured_servers;norvo_account_servers\")\n"
     "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/unload_timeouts.cmake)
