# Kernel and program reads from a simulated controller, against the bare round trip of the same datagram
# sizes measured in the same run. The smoke run keeps it from rotting.
add_executable(bench_transfers ${CMAKE_CURRENT_LIST_DIR}/TransfersBench.cpp)
target_link_libraries(bench_transfers PRIVATE torvi_link torvi_sim torvi_bench_support)
torvi_warnings(bench_transfers)
add_test(NAME bench_transfers_smoke COMMAND bench_transfers --repetitions 1 --kernel-bytes 16384 --program-bytes 65536)
set_tests_properties(bench_transfers_smoke PROPERTIES LABELS link)
