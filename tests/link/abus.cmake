# A-bus frame: hex text, checksum, password check value, frame writer and reader. No sockets.
add_executable(test_uABus ${CMAKE_CURRENT_LIST_DIR}/test_uABus.cpp)
target_link_libraries(test_uABus PRIVATE torvi_link GTest::gtest_main)
torvi_warnings(test_uABus)
gtest_discover_tests(test_uABus DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)
