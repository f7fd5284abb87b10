# What freed memory keeps: the global allocator is replaced so that every block
# is looked into as it is freed, hence a program of its own.
norvo_test_executable(wipe_tests ${CMAKE_CURRENT_SOURCE_DIR}/wipe/freed_memory_test.cpp)
target_link_libraries(wipe_tests PRIVATE norvo_static GTest::gmock_main)
# Replacing the global operator new trips a false mismatch warning.
target_compile_options(wipe_tests PRIVATE -Wno-mismatched-new-delete)
# Each case takes milliseconds: a Wine process that hangs at exit now and then
# under the start of the suite costs a minute, not five.
gtest_discover_tests(wipe_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 60)
