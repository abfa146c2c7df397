#pragma once

// A plant of simulated controllers on loopback. Each controller has a UDP socket of its own on its
// loopback address and the A-bus port; one more socket on the loopback broadcast address receives the
// broadcasts, which every controller sees and answers from its own socket. Every socket has a thread of its
// own that blocks in its receive and answers at once (one controller answers in the order its requests
// arrive); one more thread sends the delayed answers when they fall due and lets the controllers' time
// pass.
//
// Only 127.x.x.x addresses are ever bound, and answers go only to 127.x.x.x requesters.

#include "SimController.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace torvi::sim {

struct SimulatorOptions {
    std::uint16_t Port = ABusPort;
    // Where broadcasts arrive (a 127.x.x.x address).
    std::string BroadcastAddress = "127.255.255.255";
    // One line for every request served, called on the socket threads, one call at a time.
    std::function<void(const std::string&)> Log;
    // How often the controllers' time passes (changing values).
    int TickMs = 20;
    // Two controllers may be given one NAD (a plant mistake, made on purpose to try how the link copes).
    bool SharedNADs = false;
};

class Simulator {
public:
    explicit Simulator(SimulatorOptions Options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Adds a controller (before Start). Throws std::runtime_error when the controller cannot be built,
    // its address is not a loopback address, or its address is taken already, or its NAD (unless the
    // options allow shared NADs). A broadcast reaches the controllers in the order they were added.
    SimController& Add(const SimControllerConfig& Config);

    // Binds every socket and starts the listener. False with Error filled when a socket cannot be bound;
    // nothing stays open then.
    bool Start(std::string& Error);
    // Stops the listener and closes the sockets; answers still waiting to be sent are dropped.
    void Stop();
    bool Running() const { return !fThreads.empty(); }

    const SimulatorOptions& Options() const { return fOptions; }
    // The controller configured with this NAD (of several, the first added), or nullptr.
    SimController* Find(std::uint32_t NAD) const;
    const std::vector<std::unique_ptr<SimController>>& Controllers() const { return fControllers; }

private:
    // An answer to send later.
    struct Delayed {
        int Socket;
        sockaddr_in To;
        std::vector<std::uint8_t> Bytes;
    };
    // Receives on socket Socket (a controller's, or the broadcast socket) until the simulator stops.
    void Serve(int Socket);
    // Hands a datagram to one controller and sends or queues its answers.
    void Answer(std::size_t Controller, std::span<const std::uint8_t> Datagram, const sockaddr_in& From);
    // Sends the delayed answers when they fall due and lets time pass.
    void Timers();
    void Log(const std::string& Line);
    void CloseAll();

    SimulatorOptions fOptions;
    std::vector<std::unique_ptr<SimController>> fControllers;
    std::vector<int> fSockets; // one per controller, same order
    int fBroadcastSocket = -1;
    std::atomic<bool> fStopping{false};
    std::vector<std::thread> fThreads;
    std::mutex fLogLock;
    // Delayed answers, in the order they fall due (ties in the order they were made), and the wake-up of
    // the timer thread.
    std::mutex fQueueLock;
    std::condition_variable fQueueChanged;
    std::multimap<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, Delayed> fQueue;
    std::uint64_t fSequence = 0;
};

// True for a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& Address);

} // namespace torvi::sim
