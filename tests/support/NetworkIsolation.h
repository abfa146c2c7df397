#pragma once

#include <string>

namespace torvi::test {

// Moves the calling process into a fresh network namespace in which only the loopback interface exists
// and is up. Must be called before any thread is started. Returns false and fills `error` when the
// process may not create namespaces (it needs CAP_SYS_ADMIN; the test command runs as root).
bool IsolateNetwork(std::string& error);

// Calls IsolateNetwork and ends the process with a message when it fails: a test that sends datagrams
// must never run on the machine's real network.
void IsolateNetworkOrDie();

} // namespace torvi::test
