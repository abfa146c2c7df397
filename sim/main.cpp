// torvi-sim: simulated Torvi controllers on loopback.

#include "SimPlant.h"
#include "Simulator.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <unistd.h>

using namespace torvi::sim;

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

const char* const Usage =
    R"(Usage: torvi-sim [options] [PLANT-FILE]

Plays the controllers of a plant on this machine's loopback network, so that TorviBackup (or a test)
can find, back up, verify and restore them without a real plant. Every controller answers A-bus
requests on its own loopback address (127.x.x.x) and the A-bus port, and answers discovery broadcasts
sent to the loopback broadcast address. Nothing is ever sent beyond loopback.

Without PLANT-FILE the default plant runs: three second-generation controllers, NADs 11, 12 and 13
on 127.0.0.11 to 127.0.0.13, each with a 256 KB kernel, a program with a file system ("alc.zip" and
further files) and a few hundred variables whose values keep changing.

The program runs until it is interrupted (Ctrl+C).

Options:
  -h, --help                 show this text and end
  -v, --verbose              log every request served (one line each, on standard output)
  -p, --port N               A-bus port to serve (default: the plant's, else 8442)
  -b, --broadcast ADDRESS    loopback address that receives broadcasts (default 127.255.255.255)
      --load-state FOLDER    start every controller from the memories saved in FOLDER
      --save-state FOLDER    save every controller's memories to FOLDER when ending
                             (files "<nad> code.bin" and "<nad> data.bin")
      --write-plant FILE     write the plant (the default one, or PLANT-FILE) as a plant file and end

Plant file: text of "key = value" lines, "#" starts a comment. "port" may come first; each
"[controller]" line starts a controller. Controller keys (yes/no for switches, shares 0 to 1):
  nad, address (127.x.x.x; default 127.0.0.<nad> for NADs 2 to 254), serial (loader serial, default 800000 + nad), password,
  ping_carries_password, ping_checks_password,
  generation (1: kernel header at 288, program at 0x20000; 2: header at 1024, program at plc_head_adr),
  kernel, program (yes/no: present or not; "program = no" is a new controller with a blank program
    memory, whose variables come with the program written into it), kernel_size, program_header_address, program_size,
  static_ip, nad_alias, code_memory, seed,
  variables (about how many allocation-list lines), mix (e.g. "bit=10, word=5, array=3, ee_percent=20";
    items bit word int long real array timer counter const local retentive_percent ee_percent
    user_percent read_only_percent),
  file (name:size, one line per further file),
  kernel_file, program_file (raw images to load instead of made-up ones),
  change_every_ms, change_count (variables change value over time), start_delay_ms,
  content faults (yes/no): entry_outside_code, entry_huge_size, alc_not_zip, alc_two_members,
    alc_bad_crc, alc_bad_text, no_alc,
  transport faults: silent (yes/no), drop (share), delay_ms, late (share), late_ms, twice (share),
    twice_gap_ms, corrupt (share of bad checksums), split (share of answers split over two
    datagrams), refuse (md_BADRAM, md_NOTREADY ... or a number), refuse_count (default: always),
    short_random_read (bytes), fault_commands (e.g. "ReadCode, ReadRandom"; default: all).
Sizes take K and M suffixes and 0x numbers. "torvi-sim --write-plant FILE" shows the default plant
in this form.
)";

std::string Now() {
    timeval T{};
    gettimeofday(&T, nullptr);
    std::tm Local{};
    localtime_r(&T.tv_sec, &Local);
    char B[64];
    std::snprintf(B, sizeof B, "%02d:%02d:%02d.%03d", Local.tm_hour, Local.tm_min, Local.tm_sec,
                  static_cast<int>(T.tv_usec / 1000));
    return B;
}

std::string Describe(const SimController& C) {
    const SimControllerConfig& K = C.Config();
    std::string S = "NAD " + std::to_string(K.NAD) + " at " + K.Address + ": " +
                    (K.Generation == SimGeneration::First ? "first" : "second") + " generation, ";
    const auto Kernel = C.KernelImage();
    const auto Program = C.ProgramImage();
    S += C.SysStatus() == simLoader ? "loader running (serial " + std::to_string(K.LoaderSerial()) + ")"
                                    : "kernel " + std::to_string(Kernel.size() / 1024) + " KB";
    S += Program.empty() ? ", no program" : ", program " + std::to_string(Program.size() / 1024) + " KB";
    std::size_t Variables = 0;
    for (const SimVariable& V : C.Variables())
        if (V.Scope == torvi::vsGlobal && V.Typ != torvi::vtConst)
            Variables += static_cast<std::size_t>(std::max(V.ArrayCount, 1));
    S += ", " + std::to_string(Variables) + " variables";
    if (!K.Password.empty())
        S += ", password";
    return S;
}

} // namespace

int main(int argc, char** argv) {
    std::string PlantFile, LoadFolder, SaveFolder, WritePlant, Broadcast = "127.255.255.255";
    int Port = -1;
    bool Verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string A = argv[i];
        auto Value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "torvi-sim: " << A << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (A == "-h" || A == "--help") {
            std::cout << Usage;
            return 0;
        } else if (A == "-v" || A == "--verbose") {
            Verbose = true;
        } else if (A == "-p" || A == "--port") {
            Port = std::atoi(Value().c_str());
            if (Port < 1 || Port > 65535) {
                std::cerr << "torvi-sim: port out of range\n";
                return 2;
            }
        } else if (A == "-b" || A == "--broadcast") {
            Broadcast = Value();
        } else if (A == "--load-state") {
            LoadFolder = Value();
        } else if (A == "--save-state") {
            SaveFolder = Value();
        } else if (A == "--write-plant") {
            WritePlant = Value();
        } else if (!A.empty() && A[0] == '-') {
            std::cerr << "torvi-sim: unknown option " << A << " (see --help)\n";
            return 2;
        } else if (PlantFile.empty()) {
            PlantFile = A;
        } else {
            std::cerr << "torvi-sim: only one plant file, please\n";
            return 2;
        }
    }
    if (!IsLoopbackAddress(Broadcast)) {
        std::cerr << "torvi-sim: " << Broadcast << " is not a loopback address\n";
        return 2;
    }

    SimPlant Plant;
    try {
        Plant = PlantFile.empty() ? DefaultPlant() : LoadPlant(PlantFile);
    } catch (const std::exception& E) {
        std::cerr << "torvi-sim: " << E.what() << "\n";
        return 1;
    }
    if (!WritePlant.empty()) {
        std::ofstream F(WritePlant, std::ios::binary | std::ios::trunc);
        F << PlantText(Plant);
        if (!F) {
            std::cerr << "torvi-sim: cannot write " << WritePlant << "\n";
            return 1;
        }
        return 0;
    }

    std::mutex LogLock;
    SimulatorOptions Options;
    Options.Port = static_cast<std::uint16_t>(Port > 0 ? Port : Plant.Port);
    Options.BroadcastAddress = Broadcast;
    if (Verbose)
        Options.Log = [&LogLock](const std::string& Line) {
            std::lock_guard Lock(LogLock);
            std::cout << Now() << " " << Line << std::endl;
        };
    Simulator Sim(Options);
    try {
        for (const SimControllerConfig& C : Plant.Controllers)
            Sim.Add(C);
    } catch (const std::exception& E) {
        std::cerr << "torvi-sim: " << E.what() << "\n";
        return 1;
    }
    if (!LoadFolder.empty())
        for (const auto& C : Sim.Controllers())
            if (!C->LoadState(LoadFolder)) {
                std::cerr << "torvi-sim: no saved state of NAD " << C->Config().NAD << " in " << LoadFolder
                          << "\n";
                return 1;
            }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::string Error;
    if (!Sim.Start(Error)) {
        std::cerr << "torvi-sim: " << Error << "\n";
        return 1;
    }
    std::cout << "torvi-sim serving port " << Options.Port << ", broadcasts on " << Broadcast << "\n";
    for (const auto& C : Sim.Controllers())
        std::cout << "  " << Describe(*C) << "\n";
    std::cout << std::flush;
    while (!gStop)
        pause();
    Sim.Stop();
    if (!SaveFolder.empty())
        for (const auto& C : Sim.Controllers())
            if (!C->SaveState(SaveFolder))
                std::cerr << "torvi-sim: cannot save the state of NAD " << C->Config().NAD << " in "
                          << SaveFolder << "\n";
    std::cout << "torvi-sim ended\n";
    return 0;
}
