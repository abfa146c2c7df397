# Controller file system, variable access and the per-controller object with its polling, against the
# simulated controllers over UDP on loopback (inside the test's own network namespace).
add_executable(test_varsaccess
    ${CMAKE_CURRENT_LIST_DIR}/test_uCommunicationFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_uCommunicationVars.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_uTorvi.cpp)
target_link_libraries(test_varsaccess PRIVATE torvi_link torvi_sim torvi_gtest_netns_main)
target_compile_definitions(test_varsaccess PRIVATE TORVI_LINK_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data/link")
torvi_warnings(test_varsaccess)
gtest_discover_tests(test_varsaccess DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)
