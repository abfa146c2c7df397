// torvi-sim: simulated Torvi controllers on loopback.

#include "SimPlant.h"
#include "Simulator.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

using namespace torvi::sim;

namespace {

// Runs the simulator from the command line. It reads the options and then the plant, which is the
// default one or the one in PLANT-FILE. With --write-plant it only writes the plant text and ends.
// Otherwise it adds every controller of the plant to a Simulator and can load saved memories into
// them. It then blocks the stop signals, starts the simulator, prints one line per controller and
// waits in sigwait. After a signal it stops the simulator and can save the memories. Exit code 2
// means a bad command line, 1 means a plant, state or socket failure, and 0 means a normal end.
const char* const Usage =
    R"(Usage: torvi-sim [options] [PLANT-FILE]

Plays the controllers of a plant on this machine's loopback network, so that TorviBackup (or a test)
can find, back up, verify and restore them without a real plant. Every controller answers A-bus
requests on its own loopback address (127.x.x.x) and the A-bus port, and answers discovery broadcasts
sent to the loopback broadcast address. Nothing is ever sent beyond loopback.

Without PLANT-FILE the default plant runs: three second-generation controllers, NADs 11, 12 and 13
on 127.0.0.11 to 127.0.0.13, each with a 256 KB kernel, a program with a file system ("alc.zip" and
further files) and a few hundred variables. Three of them, the process values Process_Temp,
Process_Flow and Process_Count (neither retentive nor EEPROM), change every 500 ms while the
program runs; all other values stay as they are until something writes them.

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
  nad, address (127.x.x.x; default 127.0.0.<nad> for NADs 2 to 254),
  serial (loader serial, default 800000 + nad), password, ping_carries_password, ping_checks_password,
  generation (1: kernel header at 288, program at 0x20000; 2: header at 1024, program at plc_head_adr),
  kernel, program (yes/no: present or not; "program = no" is a new controller with a blank program
    memory, whose variables come with the program written into it), kernel_size,
  program_header_address, program_size, static_ip, nad_alias, code_memory, seed,
  variables (about how many allocation-list lines), mix (e.g. "bit=10, word=5, array=3, ee_percent=20";
    items bit word int long real array timer counter const local retentive_percent ee_percent
    user_percent read_only_percent),
  file (name:size, one line per further file),
  table_behind_files (yes/no: the file table lies behind the files instead of in front of them),
  kernel_file, program_file (raw images to load instead of made-up ones),
  change_every_ms, change_count (variables change value over time: change_count of them every
    change_every_ms, each writable variable in turn),
  process_value (name:type, one line per value; type bit, word, int, long or real; when given,
    only these variables change; a made-up program gets them as plain user variables),
  start_delay_ms,
  content faults (yes/no): entry_outside_code, entry_huge_size, alc_not_zip, alc_two_members,
    alc_bad_crc, alc_bad_text, no_alc,
  transport faults: silent (yes/no), drop (share), delay_ms, late (share), late_ms, twice (share),
    twice_gap_ms, corrupt (share of bad checksums), split (share of answers split over two
    datagrams), refuse (md_BADRAM, md_NOTREADY ... or a number), refuse_count (default: always),
    short_random_read (bytes), fault_commands (e.g. "ReadCode, ReadRandom"; default: all).
Sizes take K and M suffixes and 0x numbers. "torvi-sim --write-plant FILE" shows the default plant
in this form.
)";

// Formats local wall-clock time to the millisecond; for example tv_usec 123456 gives "…:09.123".
// It uses localtime_r because the log lines come from the socket threads.
std::string Now() {
    timeval t{};
    gettimeofday(&t, nullptr);
    std::tm local{};
    localtime_r(&t.tv_sec, &local);
    char b[64];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(t.tv_usec / 1000));
    return b;
}

// Builds the one-line summary printed at start-up. Sizes are in whole KB, rounded down, so a
// 262144-byte kernel shows as 256 KB.
std::string Describe(const SimController& C) {
    const SimControllerConfig& k = C.Config();
    std::string s = "NAD " + std::to_string(k.NAD) + " at " + k.Address + ": " +
                    (k.Generation == SimGeneration::First ? "first" : "second") + " generation, ";
    const auto kernel = C.KernelImage();
    const auto program = C.ProgramImage();
    // A controller that runs its loader shows its loader serial instead of a kernel size.
    s += C.SysStatus() == simLoader ? "loader running (serial " + std::to_string(k.LoaderSerial()) + ")"
                                    : "kernel " + std::to_string(kernel.size() / 1024) + " KB";
    s += program.empty() ? ", no program" : ", program " + std::to_string(program.size() / 1024) + " KB";
    std::size_t variables = 0;
    // Only global, non-const variables are counted. An array counts as its ArrayCount elements,
    // and anything with ArrayCount of 1 or less counts as one.
    for (const SimVariable& v : C.Variables())
        if (v.Scope == torvi::vsGlobal && v.Typ != torvi::vtConst)
            variables += static_cast<std::size_t>(std::max(v.ArrayCount, 1));
    s += ", " + std::to_string(variables) + " variables";
    if (!k.Password.empty())
        s += ", password";
    return s;
}

} // namespace

int main(int argc, char** argv) {
    std::string plantFile, loadFolder, saveFolder, writePlant, broadcast = "127.255.255.255";
    int port = -1;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's value and advances i so that the loop skips it.
        // An option at the end without a value exits with 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "torvi-sim: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::cout << Usage;
            return 0;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (a == "-p" || a == "--port") {
            // atoi gives 0 for text that is not a number, so "abc", like "70000", fails the range
            // check below.
            port = std::atoi(value().c_str());
            if (port < 1 || port > 65535) {
                std::cerr << "torvi-sim: port out of range\n";
                return 2;
            }
        } else if (a == "-b" || a == "--broadcast") {
            broadcast = value();
        } else if (a == "--load-state") {
            loadFolder = value();
        } else if (a == "--save-state") {
            saveFolder = value();
        } else if (a == "--write-plant") {
            writePlant = value();
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "torvi-sim: unknown option " << a << " (see --help)\n";
            return 2;
        } else if (plantFile.empty()) {
            plantFile = a;
        } else {
            std::cerr << "torvi-sim: only one plant file, please\n";
            return 2;
        }
    }
    // The broadcast address is checked before the plant is read, so a wrong address ends with 2
    // without touching the file.
    if (!IsLoopbackAddress(broadcast)) {
        std::cerr << "torvi-sim: " << broadcast << " is not a loopback address\n";
        return 2;
    }

    SimPlant plant;
    try {
        plant = plantFile.empty() ? DefaultPlant() : LoadPlant(plantFile);
    } catch (const std::exception& e) {
        std::cerr << "torvi-sim: " << e.what() << "\n";
        return 1;
    }
    // The plant is written before any controller or socket is made. The single stream check after
    // writing catches a failure to open as well as a failure to write.
    if (!writePlant.empty()) {
        std::ofstream f(writePlant, std::ios::binary | std::ios::trunc);
        f << PlantText(plant);
        if (!f) {
            std::cerr << "torvi-sim: cannot write " << writePlant << "\n";
            return 1;
        }
        return 0;
    }

    std::mutex logLock;
    SimulatorOptions options;
    // port stays -1 when -p was not given, and then the plant's port is used.
    options.Port = static_cast<std::uint16_t>(port > 0 ? port : plant.Port);
    options.BroadcastAddress = broadcast;
    if (verbose)
        options.Log = [&logLock](const std::string& Line) {
            std::lock_guard lock(logLock);
            std::cout << Now() << " " << Line << std::endl;
        };
    Simulator sim(options);
    try {
        // Add throws for a controller it cannot build, a non-loopback address or a taken address
        // or NAD. This happens before any socket is bound, so nothing needs closing on exit 1.
        for (const SimControllerConfig& c : plant.Controllers)
            sim.Add(c);
    } catch (const std::exception& e) {
        std::cerr << "torvi-sim: " << e.what() << "\n";
        return 1;
    }
    // States are loaded after every Add and before Start. If any controller has no saved state,
    // the whole run is refused.
    if (!loadFolder.empty())
        for (const auto& c : sim.Controllers())
            if (!c->LoadState(loadFolder)) {
                std::cerr << "torvi-sim: no saved state of NAD " << c->Config().NAD << " in " << loadFolder
                          << "\n";
                return 1;
            }

    // SIGINT and SIGTERM end the program. They are blocked before the simulator's threads start (which take
    // the mask over) and taken by sigwait, so one that comes at any moment from here on waits for it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::string error;
    // On failure Start leaves no socket open, so returning at once is enough.
    if (!sim.Start(error)) {
        std::cerr << "torvi-sim: " << error << "\n";
        return 1;
    }
    std::cout << "torvi-sim serving port " << options.Port << ", broadcasts on " << broadcast << "\n";
    for (const auto& c : sim.Controllers())
        std::cout << "  " << Describe(*c) << "\n";
    // Flushing makes the listing visible even when standard output is a pipe, before the thread
    // blocks in sigwait.
    std::cout << std::flush;
    int received = 0;
    // Either SIGINT or SIGTERM ends the run the same way; which one arrived is not used.
    sigwait(&stopSignals, &received);
    // Stop comes before saving, so no request served on a socket thread can change a controller's
    // memories while they are written out.
    sim.Stop();
    if (!saveFolder.empty())
        for (const auto& c : sim.Controllers())
            if (!c->SaveState(saveFolder))
                std::cerr << "torvi-sim: cannot save the state of NAD " << c->Config().NAD << " in "
                          << saveFolder << "\n";
    std::cout << "torvi-sim ended\n";
    return 0;
}
