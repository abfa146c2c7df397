#pragma once

// The fixture the simulator's suites share: a simulator that the test adds controllers to and starts, and
// the raw requester that talks to them over UDP on loopback.

#include "SimTestClient.h"
#include "Simulator.h"

#include <string>

#include <gtest/gtest.h>

namespace torvi::sim::test {

class SimOverUdp : public ::testing::Test {
protected:
    // Adds the controller and starts the simulator.
    SimController& Start(const SimControllerConfig& C) {
        SimController& Ctl = Sim.Add(C);
        Started();
        return Ctl;
    }
    // Starts the simulator with the controllers added so far.
    void Started() {
        std::string Error;
        ASSERT_TRUE(Sim.Start(Error)) << Error;
    }

    Simulator Sim;
    SimTestClient Client;
};

} // namespace torvi::sim::test
