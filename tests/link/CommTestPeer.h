#pragma once

// A scripted A-bus peer for the communicator's tests: a UDP socket on a loopback address (optionally also
// on the loopback broadcast address) that the test serves from the communicator's message pump, so every
// answer is sent at a known point of the communicator's wait. Answers are built by a small frame writer of
// the test's own.

#include "CommTestAccess.h"
#include "SocketAddress.h"
#include "uABus.h"
#include "uCommunication.h"

#include <arpa/inet.h>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace torvi::test {

using Bytes = std::vector<std::uint8_t>;

// A reply frame: sender, receiver, direction, type, reply data, checksum.
inline Bytes ReplyFrame(std::uint32_t from, std::uint32_t to, std::uint8_t direction, std::uint8_t type,
                        const Bytes& data) {
    const std::size_t L = data.size() + 2;
    Bytes frame = {0xAA, 0x55, static_cast<std::uint8_t>(L), static_cast<std::uint8_t>(L >> 8)};
    for (std::uint32_t nad : {from, to})
        for (int shift = 0; shift < 32; shift += 8)
            frame.push_back(static_cast<std::uint8_t>(nad >> shift));
    frame.push_back(direction);
    frame.push_back(type);
    frame.insert(frame.end(), data.begin(), data.end());
    const std::uint16_t sum = ABusChecksum(frame);
    frame.push_back(static_cast<std::uint8_t>(sum));
    frame.push_back(static_cast<std::uint8_t>(sum >> 8));
    return frame;
}

inline int BoundSocket(const std::string& ip, int port, bool shared) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (shared)
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in address = SocketAddress(ip, port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        throw std::runtime_error("cannot bind " + ip + ":" + std::to_string(port));
    }
    return s;
}

class TestPeer {
public:
    struct Request {
        Bytes bytes;
        std::string fromIP;
        int fromPort = 0;
        bool broadcast = false; // arrived on the broadcast socket
        std::uint32_t receiverNAD = 0;
        std::uint8_t command = 0;
    };
    // What the peer sends for the index-th request (0-based); each entry is one datagram, sent `delay`
    // serve calls later (0 = at once).
    struct Datagram {
        Bytes bytes;
        int delay = 0;
    };
    using Script = std::function<std::vector<Datagram>(const Request&, std::size_t index)>;

    TestPeer(std::string ip, std::uint32_t nad, bool listenToBroadcast = false, int port = ABusPort)
        : fIP(std::move(ip)), fNAD(nad), fPort(port) {
        fSocket = BoundSocket(fIP, port, false);
        if (listenToBroadcast)
            fBroadcastSocket = BoundSocket("127.255.255.255", port, true);
    }
    ~TestPeer() {
        close(fSocket);
        if (fBroadcastSocket >= 0)
            close(fBroadcastSocket);
    }
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    const std::string& IP() const { return fIP; }
    std::uint32_t NAD() const { return fNAD; }
    void SetScript(Script script) { fScript = std::move(script); }
    // Answers every request with md_ACK and the given data.
    void AnswerWith(const Bytes& data, std::uint8_t direction = md_ACK) {
        fScript = [this, data, direction](const Request&, std::size_t) {
            return std::vector<Datagram>{{ReplyFrame(fNAD, ABusHostNAD, direction, mt_COMMAND, data)}};
        };
    }
    void Silent() {
        fScript = [](const Request&, std::size_t) { return std::vector<Datagram>{}; };
    }

    // Receives what has arrived, answers it by the script, and sends answers that have come due.
    void Serve() {
        for (auto& pending : fPending)
            --pending.due;
        Flush();
        for (int s : {fSocket, fBroadcastSocket}) {
            if (s < 0)
                continue;
            std::uint8_t buffer[8192];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n;
            while ((n = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length)) >=
                   0) {
                Request request;
                request.bytes.assign(buffer, buffer + n);
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
                request.fromIP = text;
                request.fromPort = ntohs(from.sin_port);
                request.broadcast = s == fBroadcastSocket;
                if (n >= 15) {
                    request.receiverNAD = static_cast<std::uint32_t>(buffer[8] | buffer[9] << 8 |
                                                                     buffer[10] << 16 | buffer[11] << 24);
                    request.command = buffer[14];
                }
                requests.push_back(request);
                if (fScript)
                    for (auto& datagram : fScript(request, requests.size() - 1))
                        fPending.push_back({std::move(datagram.bytes), datagram.delay, from});
                length = sizeof from;
            }
        }
        Flush();
    }

    // Sends a datagram from the peer's socket.
    void SendTo(const std::string& ip, int port, const Bytes& bytes) const {
        const sockaddr_in to = SocketAddress(ip, port);
        sendto(fSocket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    std::vector<Request> requests;

private:
    struct Pending {
        Bytes bytes;
        int due;
        sockaddr_in to;
    };
    void Flush() {
        for (auto it = fPending.begin(); it != fPending.end();) {
            if (it->due <= 0) {
                sendto(fSocket, it->bytes.data(), it->bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
                it = fPending.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::string fIP;
    std::uint32_t fNAD;
    int fPort;
    int fSocket = -1;
    int fBroadcastSocket = -1;
    Script fScript;
    std::vector<Pending> fPending;
};

} // namespace torvi::test
