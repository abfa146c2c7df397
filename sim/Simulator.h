#pragma once

// A plant of simulated controllers on loopback. Each controller has a UDP socket of its own on its
// loopback address and the A-bus port; one more socket on the loopback broadcast address receives the
// broadcasts, which every controller sees and answers from its own socket. One listener thread serves all
// sockets, sends delayed answers when they fall due and lets the controllers' time pass.
//
// Only 127.x.x.x addresses are ever bound, and answers go only to 127.x.x.x requesters.

#include "SimController.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace torvi::sim {

struct SimulatorOptions {
    std::uint16_t Port = ABusPort;
    // Where broadcasts arrive (a 127.x.x.x address).
    std::string BroadcastAddress = "127.255.255.255";
    // One line for every request served, called on the listener thread.
    std::function<void(const std::string&)> Log;
    // How often the controllers' time passes (changing values).
    int TickMs = 20;
};

class Simulator {
public:
    explicit Simulator(SimulatorOptions Options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Adds a controller (before Start). Throws std::runtime_error when the controller cannot be built,
    // its address is not a loopback address, or its NAD or address is taken already.
    SimController& Add(const SimControllerConfig& Config);

    // Binds every socket and starts the listener. False with Error filled when a socket cannot be bound;
    // nothing stays open then.
    bool Start(std::string& Error);
    // Stops the listener and closes the sockets; answers still waiting to be sent are dropped.
    void Stop();
    bool Running() const { return fThread.joinable(); }

    const SimulatorOptions& Options() const { return fOptions; }
    // The controller configured with this NAD, or nullptr.
    SimController* Find(std::uint32_t NAD) const;
    const std::vector<std::unique_ptr<SimController>>& Controllers() const { return fControllers; }

private:
    void Loop();
    void CloseAll();

    SimulatorOptions fOptions;
    std::vector<std::unique_ptr<SimController>> fControllers;
    std::vector<int> fSockets; // one per controller, same order
    int fBroadcastSocket = -1;
    int fWake = -1;
    std::thread fThread;
};

// True for a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& Address);

} // namespace torvi::sim
