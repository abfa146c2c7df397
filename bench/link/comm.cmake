# Request/answer exchanges per second of the communicator, against the bare round trip of the same
# datagram sizes measured in the same run. The smoke run keeps it from rotting.
add_executable(bench_comm ${CMAKE_CURRENT_LIST_DIR}/CommBench.cpp)
target_link_libraries(bench_comm PRIVATE torvi_link torvi_sim torvi_bench_support)
torvi_warnings(bench_comm)
add_test(NAME bench_comm_smoke COMMAND bench_comm --exchanges 50 --repetitions 1)
set_tests_properties(bench_comm_smoke PROPERTIES LABELS link)
