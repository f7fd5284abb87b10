# Phase 1 of the auth-initialization sequence through the real DLL against
# the configured mock account service, whose scripted answers are shared with
# the account request tests, and the reward and external-link services for the
# player it links (their mock lies under the same "/cfg/da/" paths); the
# telemetry part uses the configured log servers as the session tests do.
# Both locks.
file(GLOB link_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/link/*.cpp)
norvo_test_executable(link_tests ${link_sources} ${NORVO_MOCK_CLIENT_SOURCES}
                      ${CMAKE_CURRENT_SOURCE_DIR}/session/session_support.cpp
                      ${CMAKE_CURRENT_SOURCE_DIR}/host/qr_terminal.cpp)
target_link_libraries(link_tests PRIVATE test_host GTest::gmock_main winhttp)
target_include_directories(link_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${NORVO_MOCK_CLIENT_INCLUDE}
                                              ${NORVO_EXTRA_INCLUDES})
target_compile_definitions(link_tests PRIVATE NORVO_MOCK_STATE_FILE="${NORVO_MOCK_STATE}")
add_dependencies(link_tests norvoUpload)
gtest_discover_tests(link_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES FIXTURES_REQUIRED norvo_mock TIMEOUT 90)
# Many whole sessions in one load take longer than the others.
# A list value does not survive the discovery's property arguments: the two
# locks and labels are set once the tests are known.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/link_tests_locks.cmake
     "if(DEFINED link_tests_TESTS)\n"
     "  set_tests_properties(\${link_tests_TESTS} PROPERTIES\n"
     "    RESOURCE_LOCK \"norvo_account_servers;norvo_configured_servers\" LABELS \"account;link\")\n"
     "  set_tests_properties(SessionGrowth.HeapStaysFlatOverManySessions PROPERTIES TIMEOUT 180)\n"
     "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/link_tests_locks.cmake)
