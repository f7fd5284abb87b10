# MessagePack trees written by the library's encoder (under Wine) and decoded by
# Debian's python3-msgpack, a decoder of its own.
norvo_test_executable(msgpack_dump_trees ${CMAKE_CURRENT_SOURCE_DIR}/msgpack_peer/dump_trees.cpp)
target_link_libraries(msgpack_dump_trees PRIVATE norvo_static)
add_test(NAME msgpack_python_peer
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/msgpack_peer/check_trees.py
                 ${CMAKE_CURRENT_BINARY_DIR}/msgpack_peer -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:msgpack_dump_trees>)
set_tests_properties(msgpack_python_peer PROPERTIES LABELS unit)
