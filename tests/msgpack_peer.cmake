# MessagePack trees written by the library's encoder (under Wine) and decoded by
# Debian's python3-msgpack, a decoder of its own.
norvo_test_executable(msgpack_dump_trees ${CMAKE_CURRENT_SOURCE_DIR}/msgpack_peer/dump_trees.cpp)
target_link_libraries(msgpack_dump_trees PRIVATE norvo_static)
add_test(NAME msgpack_python_peer
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/msgpack_peer/check_trees.py
                 ${CMAKE_CURRENT_BINARY_DIR}/msgpack_peer -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:msgpack_dump_trees>)
# A Wine process that hangs now and then under load should cost a minute, not five.
set_tests_properties(msgpack_python_peer PROPERTIES LABELS unit TIMEOUT 60)

# The messages the upload builds (under Wine), decoded by the same peer.
norvo_test_executable(upload_message_dump ${CMAKE_CURRENT_SOURCE_DIR}/msgpack_peer/message_dump.cpp)
target_link_libraries(upload_message_dump PRIVATE norvo_static)
add_test(NAME upload_messages_python_peer
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/msgpack_peer/check_messages.py
                 ${CMAKE_CURRENT_BINARY_DIR}/upload_messages -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:upload_message_dump>)
# The time zone comes from TZ under Wine: India has no daylight saving time.
set_tests_properties(upload_messages_python_peer PROPERTIES LABELS unit TIMEOUT 60
                     ENVIRONMENT "TZ=Asia/Kolkata;NORVO_EXPECT_TZ=+05:30")
