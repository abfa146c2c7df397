// Sequential request/answer exchanges between the communicator and a simulated controller on loopback,
// against the bare round trip of the same datagram sizes in the same run.
//
//   bench_comm [--exchanges N] [--repetitions R] [--only communicator|echo|simulator]
//              [--baseline-exchanges B]
//
// Two exchanges are measured: a ping (19-byte request, 16-byte answer) and a code page read (23-byte
// request, 270-byte answer). For each, three figures: the communicator against the simulator (the plain
// exchange); the communicator against a bare echo server that answers with a fixed valid frame (the
// communicator's own share, without the simulator's); the bare client against the simulator (the
// simulator's share, without the communicator's). Every figure is a ratio to the bare round trip sampled
// before and after it. The page read is also measured over successive pages of the kernel, whose answers
// differ from one exchange to the next as in a transfer (the communicator against the simulator only; each
// lap over the kernel reads a byte less a page):
// the free local port's sockets then serve again, which they cannot for an answer equal to an earlier one.

#include "SimWire.h"
#include "SimulatedLink.h"
#include "SocketAddress.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace torvi;
using namespace torvi::bench;

namespace {

const std::string EchoIP = "127.0.0.4";

struct Exchange {
    std::string name;
    std::uint8_t command;
    std::vector<std::uint8_t> data;
    std::size_t requestSize;
    std::size_t answerSize;
    // Each exchange reads the next of the kernel's pages (answers that differ from one exchange to the
    // next, as in a transfer); measured against the simulator only.
    bool successivePages = false;
};

// A valid answer frame of the given data size from the controller to the program.
std::vector<std::uint8_t> AnswerFrame(std::size_t dataSize) {
    const std::vector<std::uint8_t> data(dataSize, 0x11);
    return sim::BuildReplyFrame(ControllerNAD, ABusHostNAD, md_ACK, mt_COMMAND, data);
}

// Seconds per exchange of the communicator; ends the program when an exchange fails.
double MeasureCommunicator(TCommunicator& comm, const Exchange& exchange, int count) {
    std::vector<std::uint8_t> data = exchange.data;
    static std::uint32_t page = 0; // goes on from one repetition to the next
    const double seconds = TimePerCall(count, [&] {
        if (exchange.successivePages) {
            // The kernel's 1,024 pages, each lap a byte shorter (32 laps), so that no answer comes twice.
            const auto kernelPage = static_cast<std::uint16_t>(KernelBaseAddress / 256 + page % 1024);
            const auto bytes = static_cast<std::uint16_t>(256 - page / 1024 % 32);
            ++page;
            data = {static_cast<std::uint8_t>(kernelPage), static_cast<std::uint8_t>(kernelPage >> 8),
                    static_cast<std::uint8_t>(bytes), static_cast<std::uint8_t>(bytes >> 8)};
        }
        return comm.SendRequest(exchange.command, data.data(), data.size());
    });
    if (seconds < 0) {
        std::fprintf(stderr, "%s: an exchange failed (error code %d)\n", exchange.name.c_str(),
                     static_cast<int>(comm.LastErrorCode()));
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    IsolateNetwork();
    const int count = IntOption(argc, argv, "--exchanges", 5000);
    const int repetitions = IntOption(argc, argv, "--repetitions", 5);
    // For profiles: only one of the three figures ("communicator", "echo" or "simulator").
    const std::string only = StringOption(argc, argv, "--only", "");
    const auto wanted = [&](const char* figure) { return only.empty() || only == figure; };
    // For profiles: a short bare round trip leaves the figure's own threads the bulk of the samples.
    const int baselineCount = IntOption(argc, argv, "--baseline-exchanges", count);

    sim::Simulator simulator;
    StartController(simulator, ControllerConfig());
    TCommunicator comm;
    OpenLink(comm, false);
    BareClient rawClient("127.0.0.1");
    const sockaddr_in controller = torvi::test::SocketAddress(ControllerIP, ABusPort);

    const std::vector<Exchange> exchanges = {
        {"ping", cmdPing, {}, 19, 16},
        {"code page read", cmdReadCode, {0x00, 0x01, 0x00, 0x01}, 23, 270}, // page 0x100, 256 bytes
        {"code page reads of successive pages", cmdReadCode, {0x00, 0x01, 0x00, 0x01}, 23, 270, true},
    };
    for (const auto& exchange : exchanges) {
        RoundTripSpec spec;
        spec.requestSize = exchange.requestSize;
        spec.answerSize = exchange.answerSize;
        spec.exchanges = baselineCount;
        BareRoundTrip bare(spec);
        EchoServer echo(EchoIP, ABusPort, AnswerFrame(exchange.answerSize - 14));
        const std::vector<std::uint8_t> rawRequest =
            sim::BuildRequestFrame(ABusHostNAD, ControllerNAD, exchange.command, exchange.data, 0);
        // Figures in turns, each between two samples of the bare round trip.
        BaselineSamples samples(bare);
        RatioFigures withSimulator, withEcho, simulatorAlone;
        const auto add = [&](RatioFigures& figures, double secondsPerExchange) {
            const double before = samples.Latest();
            figures.Add(before, samples.Next(), secondsPerExchange * count,
                        static_cast<std::uint64_t>(count));
        };
        for (int r = 0; r < repetitions; ++r) {
            if (wanted("communicator")) {
                comm.SetTorviIP(ControllerIP);
                add(withSimulator, MeasureCommunicator(comm, exchange, count));
            }
            if (wanted("echo") && !exchange.successivePages) {
                comm.SetTorviIP(EchoIP);
                add(withEcho, MeasureCommunicator(comm, exchange, count));
            }
            if (wanted("simulator") && !exchange.successivePages) {
                const double raw =
                    TimePerCall(count, [&] { return rawClient.Exchange(controller, rawRequest); });
                if (raw < 0) {
                    std::fprintf(stderr, "%s: the simulator left a request of the bare client unanswered\n",
                                 exchange.name.c_str());
                    return 1;
                }
                add(simulatorAlone, raw);
            }
        }
        const std::string what = bare.Description();
        if (wanted("communicator"))
            withSimulator.Report("communicator+simulator " + exchange.name, what, "at most 2.0");
        if (wanted("echo") && !exchange.successivePages)
            withEcho.Report("communicator+frame echo " + exchange.name, what);
        if (wanted("simulator") && !exchange.successivePages)
            simulatorAlone.Report("bare client+simulator " + exchange.name, what);
    }
    comm.Close();
    simulator.Stop();
    return 0;
}
