# MessagePack trees written by the library's encoder (under Wine) and decoded by
# Debian's python3-msgpack, a decoder of its own.
add_executable(msgpack_dump_trees ${CMAKE_CURRENT_SOURCE_DIR}/msgpack_peer/dump_trees.cpp)
target_link_libraries(msgpack_dump_trees PRIVATE norvo_static)
target_compile_options(msgpack_dump_trees PRIVATE ${NORVO_COMPILE_OPTIONS})
target_link_options(msgpack_dump_trees PRIVATE ${NORVO_TEST_LINK_OPTIONS})
add_test(NAME msgpack_python_peer
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/msgpack_peer/check_trees.py
                 ${CMAKE_CURRENT_BINARY_DIR}/msgpack_peer -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:msgpack_dump_trees>)
set_tests_properties(msgpack_python_peer PROPERTIES LABELS unit)
