#pragma once

// A simulated plant on loopback for the tests of the file system, the variable access and the
// per-controller object, with communicators pointed at its controllers.

#include "MemoryStream.h"
#include "QuietClock.h"
#include "Simulator.h"
#include "hCodeMemory.h"
#include "uCommunication.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvi::test {

// The loopback adapter of the test's own network namespace.
inline const std::string kLoopbackAdapter = "lo";

// The code header of the controller's program, and writing it back (without a checksum, so that
// the program stays valid whatever the test changed).
inline TCodeHeader ProgramHeader(const sim::SimController& controller) {
    TCodeHeader header{};
    const auto bytes = controller.ReadCodeMemory(controller.ProgramHeaderAddress(), sizeof(TCodeHeader));
    HeaderFromBytes(header, bytes.data(), bytes.size());
    return header;
}
inline void SetProgramHeader(sim::SimController& controller, TCodeHeader header) {
    header.crc = CodeHeaderBlank;
    std::vector<std::uint8_t> bytes(sizeof(TCodeHeader));
    HeaderToBytes(header, bytes.data());
    controller.WriteCodeMemory(controller.ProgramHeaderAddress(), bytes);
}

class SimPlantTest : public ::testing::Test {
protected:
    // A controller with NAD 2 on 127.0.0.2, few variables, answering at once.
    static sim::SimControllerConfig SmallController(std::uint32_t NAD = 2) {
        sim::SimControllerConfig config;
        config.NAD = NAD;
        config.Address = "127.0.0." + std::to_string(NAD);
        config.VariableCount = 40;
        config.KernelSize = 32 * 1024;
        config.ProgramCodeSize = 8 * 1024;
        return config;
    }

    sim::SimController& Add(const sim::SimControllerConfig& config) { return fSim.Add(config); }

    void Start() {
        std::string error;
        ASSERT_TRUE(fSim.Start(error)) << error;
    }

    // A communicator on the loopback adapter, addressed to the controller, with short reply times: the
    // simulated controllers answer at once. The reply times run on a quiet clock (QuietClock.h).
    static std::unique_ptr<TCommunicator> CommFor(const sim::SimController& controller, int WaitTime = 300,
                                                  int Retries = 1) {
        auto comm = std::make_unique<TCommunicator>();
        comm->SetTickCounter(QuietClock().Counter());
        EXPECT_TRUE(comm->Open(kLoopbackAdapter));
        comm->SetTorviNAD(static_cast<int>(controller.Config().NAD));
        comm->SetTorviStaticIP(controller.Address());
        comm->SetWaitTime(WaitTime);
        comm->SetNoRetires(Retries);
        return comm;
    }

    sim::Simulator fSim;
};

} // namespace torvi::test
