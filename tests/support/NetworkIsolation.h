#pragma once

#include <string>

namespace torvi::test {

// Moves the calling process into a fresh network namespace in which only the loopback interface exists
// and is up. Must be called before any thread is started. A process without the right to create network
// namespaces (a normal user) first enters a user namespace of its own. Returns false and fills `error` when
// neither is allowed (a system that forbids user namespaces to normal users).
bool IsolateNetwork(std::string& error);

// Calls IsolateNetwork and ends the process with a message when it fails: a test that sends datagrams
// must never run on the machine's real network.
void IsolateNetworkOrDie();

} // namespace torvi::test
