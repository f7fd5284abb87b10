# Whole game sessions through the real DLL: the lifecycle, the exports and
# the send thread against the configured mock token and log servers. The
# library takes its server addresses from the build configuration only, so
# these tests share the configured paths with the other telemetry tests and
# run one at a time under the same resource lock.
file(GLOB session_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/session/*.cpp)
norvo_test_executable(session_tests ${session_sources} ${NORVO_MOCK_CLIENT_SOURCES})
target_link_libraries(session_tests PRIVATE test_host GTest::gmock_main winhttp)
target_include_directories(session_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${NORVO_MOCK_CLIENT_INCLUDE})
target_compile_definitions(session_tests PRIVATE NORVO_MOCK_STATE_FILE="${NORVO_MOCK_STATE}")
add_dependencies(session_tests norvoUpload)
gtest_discover_tests(session_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES FIXTURES_REQUIRED norvo_mock RESOURCE_LOCK norvo_configured_servers
                                LABELS session TIMEOUT 60)

# The demo reads what the log server received through the mock's control
# interface, and runs under the same lock.
target_sources(norvo_demo PRIVATE ${NORVO_MOCK_CLIENT_SOURCES}
                                  ${CMAKE_CURRENT_SOURCE_DIR}/session/session_support.cpp)
target_include_directories(norvo_demo PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${NORVO_MOCK_CLIENT_INCLUDE})
target_compile_definitions(norvo_demo PRIVATE NORVO_MOCK_STATE_FILE="${NORVO_MOCK_STATE}")
target_link_libraries(norvo_demo PRIVATE winhttp)
# It links the player and logs in at the mock account service too.
set_tests_properties(demo PROPERTIES RESOURCE_LOCK "norvo_configured_servers;norvo_account_servers")
