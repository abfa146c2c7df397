# Ethernet adapters, the UDP socket and the communicator's exchange, discovery and log. The socket and
# communicator suites send datagrams on loopback inside a network namespace of their own.
foreach(area uEthernetUtils UdpSocket uCommunication)
    add_executable(test_${area} ${CMAKE_CURRENT_LIST_DIR}/test_${area}.cpp)
    target_link_libraries(test_${area} PRIVATE torvi_link torvi_gtest_netns_main)
    target_include_directories(test_${area} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    torvi_warnings(test_${area})
    gtest_discover_tests(test_${area} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)
endforeach()

# The communicator against simulated controllers.
add_executable(test_CommSimulator ${CMAKE_CURRENT_LIST_DIR}/test_CommSimulator.cpp)
target_link_libraries(test_CommSimulator PRIVATE torvi_link torvi_sim torvi_gtest_netns_main)
torvi_warnings(test_CommSimulator)
gtest_discover_tests(test_CommSimulator DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)
