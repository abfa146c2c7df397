#pragma once

// A tiny A-bus requester for the simulator's tests: one UDP socket on 127.0.0.1, requests built with the
// frame writer, answers read raw. Independent of the link's communicator on purpose.

#include "SimWire.h"
#include "uABus.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace torvi::sim::test {

using Bytes = std::vector<std::uint8_t>;

struct Datagram {
    Bytes Data;
    std::string FromIP;
    int FromPort = 0;
};

// A reply frame taken apart.
struct Answer {
    std::uint32_t From = 0, To = 0;
    TMessageDirection Dir = md_REQ;
    TMessageType Type = mt_SOCKET;
    Bytes Data;
    std::string FromIP;
};

// Reads one reply frame from a datagram; nullopt when it is none (bad checksum, incomplete ...).
inline std::optional<Answer> ParseAnswer(const Datagram& D) {
    std::string Text = BytesToHex(D.Data);
    std::string FrameText, DataText;
    Answer A;
    if (!ParseABusFrame(Text, FrameText, A.From, A.To, A.Dir, A.Type, DataText))
        return std::nullopt;
    A.Data = HexToBytes(DataText);
    A.FromIP = D.FromIP;
    return A;
}

class SimTestClient {
public:
    // Waits at most this long for a datagram that the test expects; a bound on a hang, not a measurement.
    static constexpr int PatienceMs = 5000;

    explicit SimTestClient(std::uint16_t Port = ABusPort) : fPort(Port) {
        fSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int On = 1;
        setsockopt(fSocket, SOL_SOCKET, SO_BROADCAST, &On, sizeof On);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(0x7F000001);
        if (fSocket < 0 || bind(fSocket, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0)
            throw std::runtime_error("test client cannot bind 127.0.0.1");
    }
    ~SimTestClient() { close(fSocket); }
    SimTestClient(const SimTestClient&) = delete;
    SimTestClient& operator=(const SimTestClient&) = delete;

    void SendRaw(const std::string& IP, const Bytes& Data) {
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_port = htons(fPort);
        inet_pton(AF_INET, IP.c_str(), &A.sin_addr);
        sendto(fSocket, Data.data(), Data.size(), 0, reinterpret_cast<sockaddr*>(&A), sizeof A);
    }
    void Send(const std::string& IP, std::uint32_t NAD, std::uint8_t Command, const Bytes& Data = {},
              std::uint16_t Password = 0) {
        SendRaw(IP, BuildRequestFrame(ABusHostNAD, NAD, Command, Data, Password));
    }

    // The next datagram, or nullopt when none comes within TimeoutMs.
    std::optional<Datagram> Receive(int TimeoutMs = PatienceMs) {
        pollfd P{fSocket, POLLIN, 0};
        if (poll(&P, 1, TimeoutMs) <= 0)
            return std::nullopt;
        Datagram D;
        D.Data.resize(65536);
        sockaddr_in From{};
        socklen_t Len = sizeof From;
        const ssize_t N =
            recvfrom(fSocket, D.Data.data(), D.Data.size(), 0, reinterpret_cast<sockaddr*>(&From), &Len);
        if (N < 0)
            return std::nullopt;
        D.Data.resize(static_cast<std::size_t>(N));
        char Buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &From.sin_addr, Buf, sizeof Buf);
        D.FromIP = Buf;
        D.FromPort = ntohs(From.sin_port);
        return D;
    }

    // Sends a request and returns the answer frame that comes back (nullopt: none, or no frame).
    std::optional<Answer> Request(const std::string& IP, std::uint32_t NAD, std::uint8_t Command,
                                  const Bytes& Data = {}, std::uint16_t Password = 0) {
        Send(IP, NAD, Command, Data, Password);
        const auto D = Receive();
        if (!D)
            return std::nullopt;
        return ParseAnswer(*D);
    }

    // Data of an acknowledged answer; fails the calling test otherwise (throws to end it).
    Bytes Ack(const std::string& IP, std::uint32_t NAD, std::uint8_t Command, const Bytes& Data = {},
              std::uint16_t Password = 0) {
        const auto A = Request(IP, NAD, Command, Data, Password);
        if (!A)
            throw std::runtime_error("no answer to " + std::to_string(Command));
        if (A->Dir != md_ACK)
            throw std::runtime_error("answer to " + std::to_string(Command) + " has direction " +
                                     std::to_string(static_cast<int>(A->Dir)));
        return A->Data;
    }

private:
    int fSocket = -1;
    std::uint16_t fPort;
};

// Request data helpers.
inline Bytes U16(std::initializer_list<unsigned> Values) {
    Bytes B;
    for (unsigned V : Values)
        PutU16(B, static_cast<std::uint16_t>(V));
    return B;
}

} // namespace torvi::sim::test
