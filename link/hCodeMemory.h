#pragma once

// The header records of a controller's loader, kernel and code memory. They travel as packed
// little-endian bytes (in replies, in kernel and program images); each record here is laid out byte for
// byte as on the wire, so a record and its bytes convert with a plain copy (HeaderFromBytes,
// HeaderToBytes). Fields are read and written by name; never take the address of a field (they may be
// unaligned).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace torvi {

static_assert(std::endian::native == std::endian::little,
              "the header records are copied as little-endian bytes");

// Kernel generations: the older one has magic 27182 and model 4 and its header at byte 288 of the
// image; the newer one (magic 27183, model 10 or more) and every other kernel have it at byte 1024.
inline constexpr std::uint16_t KernelMagicOld = 27182;
inline constexpr std::uint16_t KernelMagicNew = 27183;
inline constexpr std::uint16_t KernelModelOld = 4;
inline constexpr std::uint16_t KernelModelNewMin = 10;
inline constexpr std::size_t KernelHeaderPosOld = 288;
inline constexpr std::size_t KernelHeaderPosNew = 1024;

// Program magics. The code header's magic field is 16 bits wide, so 93353 is compared as a number and
// never matches a header read from a controller or an image; only 31416 and the blank header occur.
inline constexpr std::uint32_t ProgramMagic16 = 93353; // program size on 16 bits
inline constexpr std::uint32_t ProgramMagic32 = 31416; // program size on 32 bits
// `empty`, `magic` and `crc` of a blank code header; `crc` 0xFFFF also means "no checksum".
inline constexpr std::uint16_t CodeHeaderBlank = 0xFFFF;

// Code memory addresses: the kernel, and the program of the older generation.
inline constexpr std::uint32_t KernelBaseAddress = 0x10000;
inline constexpr std::uint32_t ProgramBaseAddressOld = 0x20000;

#pragma pack(push, 1)

// Reply to command 18.
struct TLoaderHeader {
    std::uint16_t version_major;
    std::uint16_t version_minor;
    std::int32_t signature;
    std::int32_t auth_date;
    // The controller's serial number; the loader answers to it as its NAD.
    std::int32_t serial;
    std::int32_t approval;
    std::int32_t authority;
};

// Inside every kernel image, and the reply to command 19.
struct TKernelHeader {
    std::uint16_t majorversion;
    std::uint16_t minorversion;
    std::uint16_t magic; // KernelMagicOld or KernelMagicNew
    std::uint16_t crc;   // kernel checksum
    // Newer generation: image length in bytes. Older generation: build date (DOS date-time).
    std::int32_t size;
    // Newer generation: transfer date (DOS date-time) set when the image is stamped.
    std::int32_t transfer;
    std::uint16_t model; // 4 for the older generation, 10 or more for the newer one
    // Newer generation: address of the program header in code memory. Older generation: the low 16 bits
    // are the image length in bytes.
    std::int32_t plc_head_adr;
    std::uint16_t iex_baudrate;
    std::uint16_t release;
    std::uint32_t NAD_Alias;
    // Static addresses, most significant byte = first number of the dotted text; ip_address 0 = DHCP.
    std::uint32_t ip_address;
    std::uint32_t subnet_mask;
    std::uint32_t gateway;
    std::uint32_t dns_server;
    std::uint16_t push_event;
    std::uint32_t push_ip;
    std::uint16_t push_port;
    std::uint8_t push_domain[64];
    std::uint16_t push_domain_len;
    std::uint16_t phy_legacy;
};

// The first 16 bytes of TCodeHeader.
struct TCodeHeaderShort {
    std::uint16_t empty; // 0 when the header describes a program, 0xFFFF when blank
    std::uint16_t magic; // ProgramMagic32 (or, in theory, ProgramMagic16); 0xFFFF when blank
    std::uint16_t crc;   // program checksum; 0xFFFF = no checksum
    std::uint16_t code_crc;
    std::uint16_t alloc_crc;
    std::uint16_t retentive_crc;
    std::int32_t transfer_date; // DOS date-time of the upload; all ones when blanked
};

// At byte 0 of every program image and at the program header address in code memory.
struct TCodeHeader {
    std::uint16_t empty;
    std::uint16_t magic;
    std::uint16_t crc;
    std::uint16_t code_crc;
    std::uint16_t alloc_crc;
    std::uint16_t retentive_crc;
    std::int32_t transfer_date;
    // Program length from the first byte of this header on (with magic 93353 only the low 16 bits).
    std::int32_t total_size;
    std::int16_t slot_count;
    std::int16_t socket_count;
    std::int32_t file_size;
    std::int16_t eth_sock_start;
    std::int16_t eth_sock_count;
    std::int16_t output_retentive;
    std::int16_t task_count;
    std::int16_t dummy_0;
    std::int16_t dummy_1;
    std::uint16_t preset_varlist;
    std::uint16_t preset_data;
    std::uint16_t retset_varlist;
    std::uint16_t retset_data;
    std::uint16_t perset_varlist;
    std::uint16_t perset_data;
    std::int16_t mask_addr;
    std::int16_t mask_count;
    std::int16_t scan_overrun;
    std::int16_t autostert;
    std::int16_t com2_mode;
    std::int16_t dummy_2;
    std::int32_t file_adr;    // address of the file table in code memory
    std::uint16_t file_count; // entries in the file table
    std::uint16_t com1_mode;
    std::uint16_t com1_baudrate;
    std::uint16_t com1_data;
    std::uint16_t com2_baudrate;
    std::uint16_t com2_data;
    std::uint16_t mb_device;
    std::uint16_t mb_delay;
    std::uint16_t mb_registers;
    std::uint16_t mb_model;
    std::uint16_t plc_coil_adr;
    std::uint16_t plc_reg_adr;
    std::uint16_t mb_coil_adr;
    std::uint16_t mb_reg_adr;
    std::uint16_t eth_modbus;
    std::uint16_t push_event;
    std::int32_t push_server_ip;
    std::uint16_t push_server_port;
    std::uint16_t push_domain_adr;
    std::uint16_t push_domain_size;
    std::uint16_t password_level;
    std::uint16_t password_hash;
};

#pragma pack(pop)

static_assert(sizeof(TLoaderHeader) == 24);
static_assert(sizeof(TKernelHeader) == 122);
static_assert(sizeof(TCodeHeaderShort) == 16);
static_assert(sizeof(TCodeHeader) == 114);

static_assert(offsetof(TLoaderHeader, serial) == 12);
static_assert(offsetof(TLoaderHeader, authority) == 20);
static_assert(offsetof(TKernelHeader, crc) == 6);
static_assert(offsetof(TKernelHeader, size) == 8);
static_assert(offsetof(TKernelHeader, model) == 16);
static_assert(offsetof(TKernelHeader, plc_head_adr) == 18);
static_assert(offsetof(TKernelHeader, NAD_Alias) == 26);
static_assert(offsetof(TKernelHeader, push_domain) == 54);
static_assert(offsetof(TKernelHeader, phy_legacy) == 120);
static_assert(offsetof(TCodeHeaderShort, transfer_date) == 12);
static_assert(offsetof(TCodeHeader, total_size) == 16);
static_assert(offsetof(TCodeHeader, file_adr) == 64);
static_assert(offsetof(TCodeHeader, file_count) == 68);
static_assert(offsetof(TCodeHeader, push_server_ip) == 100);
static_assert(offsetof(TCodeHeader, password_hash) == 112);

template <typename THeader>
inline constexpr bool IsHeaderRecord =
    std::is_same_v<THeader, TLoaderHeader> || std::is_same_v<THeader, TKernelHeader> ||
    std::is_same_v<THeader, TCodeHeaderShort> || std::is_same_v<THeader, TCodeHeader>;

// Fills Header from the first Count bytes of Bytes; the bytes a shorter source lacks become zero.
template <typename THeader>
requires IsHeaderRecord<THeader>
void HeaderFromBytes(THeader& Header, const std::uint8_t* Bytes, std::size_t Count) {
    unsigned char raw[sizeof(THeader)] = {};
    if (Count > sizeof(THeader))
        Count = sizeof(THeader);
    if (Count > 0)
        std::memcpy(raw, Bytes, Count);
    std::memcpy(&Header, raw, sizeof(THeader));
}

// Writes the sizeof(THeader) bytes of Header to Bytes.
template <typename THeader>
requires IsHeaderRecord<THeader>
void HeaderToBytes(const THeader& Header, std::uint8_t* Bytes) {
    std::memcpy(Bytes, &Header, sizeof(THeader));
}

// The short header that opens a code header.
inline TCodeHeaderShort ShortHeaderOf(const TCodeHeader& Header) {
    TCodeHeaderShort shortHeader;
    std::memcpy(&shortHeader, &Header, sizeof(shortHeader));
    return shortHeader;
}

} // namespace torvi
