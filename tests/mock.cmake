# The mock servers (tests/mock): one process for the whole ctest run, started
# and stopped by the fixture "norvo_mock" that the network tests require. It
# listens on ports it picks itself and reports them in its state file.
set(NORVO_MOCK_DIR ${CMAKE_BINARY_DIR}/mock)
set(NORVO_MOCK_STATE ${NORVO_MOCK_DIR}/state.json)
set(NORVO_TLS_DIR ${CMAKE_BINARY_DIR}/tls)
file(MAKE_DIRECTORY ${NORVO_MOCK_DIR})

add_test(NAME norvo_mock_start
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/mock/mock_server.py start
                 --state ${NORVO_MOCK_STATE} --tls-dir ${NORVO_TLS_DIR} --log ${NORVO_MOCK_DIR}/mock.log
                 $<$<BOOL:${NORVO_MOCK_PORT}>:--listen=configured=${NORVO_MOCK_PORT}>)
set_tests_properties(norvo_mock_start PROPERTIES FIXTURES_SETUP norvo_mock TIMEOUT 30)
add_test(NAME norvo_mock_stop
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/mock/mock_server.py stop --state ${NORVO_MOCK_STATE})
set_tests_properties(norvo_mock_stop PROPERTIES FIXTURES_CLEANUP norvo_mock TIMEOUT 30)

# The mock's own behaviour (scripts, journal, misbehaviours, certificates).
add_test(NAME mock_selftest
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/mock/selftest.py ${NORVO_MOCK_STATE})
set_tests_properties(mock_selftest PROPERTIES FIXTURES_REQUIRED norvo_mock TIMEOUT 60)

# The C++ client of the control interface, in both test executables.
set(NORVO_MOCK_CLIENT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mock/mock_client.cpp)
set(NORVO_MOCK_CLIENT_INCLUDE ${CMAKE_BINARY_DIR}/mock_client_include ${CMAKE_CURRENT_SOURCE_DIR}/mock)
configure_file(/usr/include/picojson.h ${CMAKE_BINARY_DIR}/mock_client_include/picojson.h COPYONLY)
foreach(target unit_tests host_tests)
  target_sources(${target} PRIVATE ${NORVO_MOCK_CLIENT_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${NORVO_MOCK_CLIENT_INCLUDE})
  target_compile_definitions(${target} PRIVATE NORVO_MOCK_STATE_FILE="${NORVO_MOCK_STATE}")
  target_link_libraries(${target} PRIVATE winhttp)
endforeach()

# Makes the Wine prefix trust the test CA (run by scripts/wine.d/tls.sh).
norvo_test_executable(norvo_trust_ca ${CMAKE_CURRENT_SOURCE_DIR}/tools/trust_ca.cpp)
target_compile_definitions(norvo_trust_ca PRIVATE ${NORVO_DEFINES} UNICODE _UNICODE)
target_link_options(norvo_trust_ca PRIVATE -municode)
target_link_libraries(norvo_trust_ca PRIVATE crypt32)

# The account service's endpoints, played the way the library talks to them.
add_test(NAME mock_selftest_account
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/mock/selftest_account.py ${NORVO_MOCK_STATE})
set_tests_properties(mock_selftest_account PROPERTIES FIXTURES_REQUIRED norvo_mock
                     RESOURCE_LOCK norvo_account_servers TIMEOUT 60)
