# The reward and external-link client against the configured mock service
# (tests/mock/endpoints/services.py). Its addresses come from the build
# configuration and lie under the account service's ("/cfg/da/"), whose tests
# read the journal of that whole prefix: these hold the same lock and run one
# at a time, never beside an account test.
file(GLOB service_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/services/*.cpp)
norvo_test_executable(service_tests ${service_sources} ${NORVO_MOCK_CLIENT_SOURCES})
target_link_libraries(service_tests PRIVATE norvo_static GTest::gmock_main winhttp)
target_include_directories(service_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${NORVO_MOCK_CLIENT_INCLUDE})
target_compile_definitions(service_tests PRIVATE NORVO_MOCK_STATE_FILE="${NORVO_MOCK_STATE}")
gtest_discover_tests(service_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES FIXTURES_REQUIRED norvo_mock RESOURCE_LOCK norvo_account_servers
                                LABELS services TIMEOUT 60)
