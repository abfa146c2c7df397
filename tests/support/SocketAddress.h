#pragma once

// The IPv4 socket address of a dotted address and a port, for the peers that tests and benchmarks run on
// loopback with the raw socket API.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>
#include <string>

namespace torvi::test {

// Throws std::runtime_error when ip is not a dotted IPv4 address.
inline sockaddr_in SocketAddress(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("bad address " + ip);
    return address;
}

} // namespace torvi::test
