# Header records and the kernel and program image rules. No sockets.
add_executable(test_uCodeImages ${CMAKE_CURRENT_LIST_DIR}/test_uCodeImages.cpp)
target_link_libraries(test_uCodeImages PRIVATE torvi_link GTest::gtest_main)
torvi_warnings(test_uCodeImages)
gtest_discover_tests(test_uCodeImages DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)
