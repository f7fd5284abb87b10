# A test configuration names the port of this build's own configured mock
# listener as @NORVO_MOCK_PORT@ (the library takes its server addresses from
# the configuration only). Several builds on one machine run their suites at
# the same time, so each build directory gets a port of its own, picked once
# at the first configure (scripts/pick_mock_port.py: derived from the build
# directory, free when picked) and kept in the cache. The mock server listens
# on it (tests/mock.cmake).
file(READ "${NORVO_CONFIG}" norvo_config_text)
if(norvo_config_text MATCHES "@NORVO_MOCK_PORT@")
  if(NOT NORVO_MOCK_PORT)
    execute_process(
      COMMAND ${NORVO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/pick_mock_port.py ${CMAKE_BINARY_DIR}
      OUTPUT_VARIABLE picked OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE pick_result)
    if(NOT pick_result EQUAL 0 OR NOT picked MATCHES "^[0-9]+$")
      message(FATAL_ERROR "No free port for the configured mock listener.")
    endif()
    set(NORVO_MOCK_PORT ${picked} CACHE STRING "Port of this build's configured mock listener" FORCE)
  endif()
  set(NORVO_CONFIG_EFFECTIVE ${CMAKE_BINARY_DIR}/generated/config.json)
  configure_file("${NORVO_CONFIG}" ${NORVO_CONFIG_EFFECTIVE} @ONLY)
else()
  set(NORVO_CONFIG_EFFECTIVE "${NORVO_CONFIG}")
endif()
