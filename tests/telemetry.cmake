# The token request, message sending and the send thread against the
# configured mock servers (tests/mock/endpoints/telemetry.py). The library
# reads its server addresses from the build configuration only, so these
# tests share the configured paths: they take a lock of their own and run
# one at a time, beside the other tests.
file(GLOB telemetry_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/telemetry/*.cpp)
norvo_test_executable(telemetry_tests ${telemetry_sources} ${NORVO_MOCK_CLIENT_SOURCES})
target_link_libraries(telemetry_tests PRIVATE norvo_static GTest::gmock_main winhttp)
target_include_directories(telemetry_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${NORVO_MOCK_CLIENT_INCLUDE})
target_compile_definitions(telemetry_tests PRIVATE NORVO_MOCK_STATE_FILE="${NORVO_MOCK_STATE}")
gtest_discover_tests(telemetry_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES FIXTURES_REQUIRED norvo_mock RESOURCE_LOCK norvo_configured_servers
                                LABELS telemetry TIMEOUT 60)

# The module whose file the executable hash reads in the send-thread tests
# (its name is the configuration's hashed_module_name).
add_library(norvoHashTarget SHARED telemetry/hash_target/hash_target.c)
set_target_properties(norvoHashTarget PROPERTIES PREFIX "" OUTPUT_NAME norvoHashTgt)
target_link_options(norvoHashTarget PRIVATE -static-libgcc)
add_dependencies(telemetry_tests norvoHashTarget)
