# Reading the values of 5,000 variables from one simulated controller, against the bare round trip of the
# same datagram sizes measured in the same run. The smoke run keeps it from rotting.
add_executable(bench_readvars ${CMAKE_CURRENT_LIST_DIR}/ReadVarsBench.cpp)
target_link_libraries(bench_readvars PRIVATE torvi_link torvi_sim torvi_bench_support)
torvi_warnings(bench_readvars)
add_test(NAME bench_readvars_smoke COMMAND bench_readvars --repetitions 1 --calls 2 --variables 450)
set_tests_properties(bench_readvars_smoke PROPERTIES LABELS link)
