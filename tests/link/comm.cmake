# Ethernet adapters, the UDP socket and the communicator's exchange, discovery and log. The socket and
# communicator suites send datagrams on loopback inside a network namespace of their own.
foreach(area uEthernetUtils UdpSocket uCommunication)
    add_executable(test_${area} ${CMAKE_CURRENT_LIST_DIR}/test_${area}.cpp)
    target_link_libraries(test_${area} PRIVATE torvi_link torvi_gtest_netns_main)
    target_include_directories(test_${area} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    torvi_warnings(test_${area})
    gtest_discover_tests(test_${area} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)
endforeach()

# The fixed-port answer ledger on its own. No sockets.
add_executable(test_uAnswerLedger ${CMAKE_CURRENT_LIST_DIR}/test_uAnswerLedger.cpp)
target_link_libraries(test_uAnswerLedger PRIVATE torvi_link GTest::gtest_main)
torvi_warnings(test_uAnswerLedger)
gtest_discover_tests(test_uAnswerLedger DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)

# The communicator against simulated controllers.
add_executable(test_CommSimulator ${CMAKE_CURRENT_LIST_DIR}/test_CommSimulator.cpp)
target_link_libraries(test_CommSimulator PRIVATE torvi_link torvi_sim torvi_gtest_netns_main)
torvi_warnings(test_CommSimulator)
gtest_discover_tests(test_CommSimulator DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link)

# Reads with a fixed local port (direct connection) against a simulated controller that answers twice and
# late: every read is exact or fails. TORVI_FIXED_PORT_ROUNDS sets the number of rounds.
add_executable(test_FixedPortReads ${CMAKE_CURRENT_LIST_DIR}/test_FixedPortReads.cpp)
target_link_libraries(test_FixedPortReads PRIVATE torvi_link torvi_sim torvi_gtest_netns_main)
torvi_warnings(test_FixedPortReads)
gtest_discover_tests(test_FixedPortReads DISCOVERY_MODE PRE_TEST PROPERTIES LABELS link TIMEOUT 300)
