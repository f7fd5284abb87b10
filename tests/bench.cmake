# The cost of a push of a realistic event, printed (it never fails the suite).
# Each benchmark runs alone: beside the rest of the suite its figures would
# measure the other tests, and its busy threads would slow them.
norvo_test_executable(upload_push_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/push_bench.cpp)
target_link_libraries(upload_push_bench PRIVATE norvo_static)
# Replacing the global operator new trips a false mismatch warning.
target_compile_options(upload_push_bench PRIVATE -Wno-mismatched-new-delete)
add_test(NAME upload_push_bench COMMAND upload_push_bench 2000)
set_tests_properties(upload_push_bench PROPERTIES LABELS bench RUN_SERIAL TRUE)

# How long a per-frame status read takes while other threads log and set values.
norvo_test_executable(registry_read_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/registry_bench.cpp)
target_link_libraries(registry_read_bench PRIVATE norvo_static)
add_test(NAME registry_read_bench COMMAND registry_read_bench 200000)
set_tests_properties(registry_read_bench PROPERTIES LABELS bench RUN_SERIAL TRUE)

# What a lock costs a per-frame read, single thread and idle: the reads beside
# the library's mutex pair and a bare critical section pair.
norvo_test_executable(lock_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/lock_bench.cpp)
target_link_libraries(lock_bench PRIVATE norvo_static)
add_test(NAME lock_bench COMMAND lock_bench 200000)
set_tests_properties(lock_bench PROPERTIES LABELS bench RUN_SERIAL TRUE)
