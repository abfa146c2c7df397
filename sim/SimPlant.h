#pragma once

// A plant: the controllers a simulator plays, read from a plant file.
//
// A plant file is text of "key = value" lines; "#" starts a comment. Lines before the first section set
// the plant ("port"); each "[controller]" line starts a controller, whose lines follow it. Keys of a
// controller (yes/no for switches, shares from 0 to 1):
//
//   nad, address (default 127.0.0.<nad> for NADs 2 to 254), serial, password, ping_carries_password,
//   ping_checks_password, generation (1 or 2), kernel, program ("program = no": a new controller, blank
//   until a program is written into it), kernel_size, program_header_address,
//   program_size, static_ip, nad_alias, code_memory, seed, variables (about how many lines), mix (e.g.
//   "bit=10, word=5, array=3, ee_percent=20"), file (name:size, one line per file), kernel_file, program_file
//   (images to load instead of making them up), change_every_ms, change_count, process_value (name:type,
//   one line per value; when given, only these values change), start_delay_ms,
//   content faults: entry_outside_code, entry_huge_size, alc_not_zip, alc_two_members, alc_bad_crc,
//                   alc_bad_text, no_alc,
//   transport faults: silent, drop, delay_ms, late, late_ms, twice, twice_gap_ms, corrupt, split,
//                     refuse (a direction name such as md_BADRAM, or its number), refuse_count,
//                     short_random_read, fault_commands (names or codes the faults apply to).

#include "SimConfig.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvi::sim {

struct SimPlant {
    std::uint16_t Port = ABusPort;
    std::vector<SimControllerConfig> Controllers;
};

// Three second-generation controllers (NADs 11, 12, 13 on 127.0.0.11 to .13) with a few hundred
// variables each, a 256 KB kernel and files behind their programs. Three process values of each
// (Process_Temp, Process_Flow, Process_Count) change every 500 ms; all other values stay as they are.
SimPlant DefaultPlant();

// Reads a plant. Throws std::runtime_error naming the line of the first mistake.
SimPlant ParsePlant(std::string_view Text);
SimPlant LoadPlant(const std::string& FileName);
// The plant as a plant file.
std::string PlantText(const SimPlant& Plant);

} // namespace torvi::sim
