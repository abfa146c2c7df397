// Sequential request/answer exchanges per second between the communicator and a simulated controller on
// loopback, against the bare round trip of the same datagram sizes in the same run.
//
//   bench_comm [--exchanges N] [--repetitions R]
//
// Two exchanges are measured: a ping (19-byte request, 16-byte answer) and a code page read (23-byte
// request, 270-byte answer). A third line measures the communicator against a bare echo server that
// answers with a fixed valid frame, which shows the communicator's own share without the simulator's.

#include "SimWire.h"
#include "SimulatedLink.h"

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
};

// A valid answer frame of the given data size from the controller to the program.
std::vector<std::uint8_t> AnswerFrame(std::size_t dataSize) {
    const std::vector<std::uint8_t> data(dataSize, 0x11);
    return sim::BuildReplyFrame(ControllerNAD, ABusHostNAD, md_ACK, mt_COMMAND, data);
}

// Seconds per exchange of the communicator; ends the program when an exchange fails.
double MeasureCommunicator(TCommunicator& comm, const Exchange& exchange, int count) {
    const double seconds = TimePerCall(count, [&] {
        return comm.SendRequest(exchange.command, exchange.data.data(), exchange.data.size());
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

    sim::Simulator simulator;
    StartController(simulator, ControllerConfig());
    TCommunicator comm;
    OpenLink(comm, false);

    const std::vector<Exchange> exchanges = {
        {"ping", cmdPing, {}, 19, 16},
        {"code page read", cmdReadCode, {0x00, 0x01, 0x00, 0x01}, 23, 270}, // page 0x100, 256 bytes
    };
    for (const auto& exchange : exchanges) {
        RoundTripSpec spec;
        spec.requestSize = exchange.requestSize;
        spec.answerSize = exchange.answerSize;
        spec.exchanges = count;
        BareRoundTrip bare(spec);
        EchoServer echo(EchoIP, ABusPort, AnswerFrame(exchange.answerSize - 14));
        // Repetitions in turns, so that the machine's drift hits every figure alike.
        std::vector<double> baseline, withSimulator, withEcho;
        for (int r = 0; r < repetitions; ++r) {
            baseline.push_back(bare.Measure());
            comm.SetTorviIP(ControllerIP);
            withSimulator.push_back(MeasureCommunicator(comm, exchange, count));
            comm.SetTorviIP(EchoIP);
            withEcho.push_back(MeasureCommunicator(comm, exchange, count));
        }
        ReportRates("communicator+simulator " + exchange.name, Summarize(baseline), Summarize(withSimulator));
        ReportRates("communicator+frame echo " + exchange.name, Summarize(baseline), Summarize(withEcho));
    }
    comm.Close();
    simulator.Stop();
    return 0;
}
