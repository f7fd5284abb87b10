# Messages built by the upload (under Wine) and decoded by Debian's
# python3-msgpack; and the cost of a push, printed (it never fails the suite).
norvo_test_executable(upload_message_dump ${CMAKE_CURRENT_SOURCE_DIR}/upload/message_dump.cpp)
target_link_libraries(upload_message_dump PRIVATE norvo_static)
add_test(NAME upload_messages_python_peer
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/upload/check_messages.py
                 ${CMAKE_CURRENT_BINARY_DIR}/upload_messages -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:upload_message_dump>)
# The time zone comes from TZ under Wine: India has no daylight saving time.
set_tests_properties(upload_messages_python_peer PROPERTIES LABELS unit
                     ENVIRONMENT "TZ=Asia/Kolkata;NORVO_EXPECT_TZ=+05:30")

norvo_test_executable(upload_push_bench ${CMAKE_CURRENT_SOURCE_DIR}/upload/push_bench.cpp)
target_link_libraries(upload_push_bench PRIVATE norvo_static)
# Replacing the global operator new trips a false mismatch warning.
target_compile_options(upload_push_bench PRIVATE -Wno-mismatched-new-delete)
add_test(NAME upload_push_bench COMMAND upload_push_bench 2000)
set_tests_properties(upload_push_bench PROPERTIES LABELS bench)
