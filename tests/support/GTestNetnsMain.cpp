#include "NetworkIsolation.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (test discovery at build time) sends nothing and may run without privileges.
    if (!testing::GTEST_FLAG(list_tests))
        torvi::test::IsolateNetworkOrDie();
    return RUN_ALL_TESTS();
}
