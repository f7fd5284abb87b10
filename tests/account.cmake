# The account client's requests against the configured mock account service
# (tests/mock/endpoints/account.py). The account addresses come from the build
# configuration, so every test uses the same paths: they hold a lock of their
# own and run one at a time, beside the other tests.
file(GLOB account_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/account/*.cpp)
norvo_test_executable(account_tests ${account_sources} ${NORVO_MOCK_CLIENT_SOURCES})
target_link_libraries(account_tests PRIVATE norvo_static GTest::gmock_main winhttp)
# The login's end-to-end test also drives the real DLL through the test host.
target_link_libraries(account_tests PRIVATE test_host)
add_dependencies(account_tests norvoUpload)
target_include_directories(account_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${NORVO_MOCK_CLIENT_INCLUDE})
target_compile_definitions(account_tests PRIVATE NORVO_MOCK_STATE_FILE="${NORVO_MOCK_STATE}")
gtest_discover_tests(account_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES FIXTURES_REQUIRED norvo_mock RESOURCE_LOCK norvo_account_servers
                                LABELS account TIMEOUT 60)
