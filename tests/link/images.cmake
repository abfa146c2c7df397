# Header records and the kernel and program image rules. No sockets.
add_executable(test_uCodeImages ${CMAKE_CURRENT_LIST_DIR}/test_uCodeImages.cpp)
target_link_libraries(test_uCodeImages PRIVATE torvi_link GTest::gtest_main)
torvi_warnings(test_uCodeImages)
gtest_discover_tests(test_uCodeImages DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)

# Status, header and memory transfer operations of the communicator against a scripted peer on loopback:
# reply rules, page and block arithmetic, the writers' guards.
add_executable(test_StatusAndTransfers ${CMAKE_CURRENT_LIST_DIR}/test_StatusAndTransfers.cpp)
target_link_libraries(test_StatusAndTransfers PRIVATE torvi_link torvi_gtest_netns_main)
torvi_warnings(test_StatusAndTransfers)
gtest_discover_tests(test_StatusAndTransfers DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)

# Kernel and program transfers against the simulator on loopback, also over a flaky link.
add_executable(test_TransfersOnSimulator ${CMAKE_CURRENT_LIST_DIR}/test_TransfersOnSimulator.cpp)
target_link_libraries(test_TransfersOnSimulator PRIVATE torvi_link torvi_sim torvi_gtest_netns_main)
torvi_warnings(test_TransfersOnSimulator)
gtest_discover_tests(test_TransfersOnSimulator DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)
