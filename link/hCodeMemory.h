#pragma once

// The header records of a controller's loader, kernel and code memory. They travel as little-endian bytes
// (in replies, in kernel and program images), and each record here is laid out byte for byte as on the
// wire: every field is a little-endian number stored in bytes (alignment 1), so a record and its bytes
// convert with a plain copy (HeaderFromBytes, HeaderToBytes), whatever the machine's byte order, and no
// field is ever accessed misaligned. Fields read and assign like the plain integers they hold.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace torvi {

// A little-endian number of type T kept in sizeof(T) bytes. Converts to and assigns from T.
template <typename T>
struct LittleEndian {
    static_assert(std::is_integral_v<T>);
    std::uint8_t bytes[sizeof(T)];

    constexpr operator T() const {
        std::make_unsigned_t<T> value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;)
            value = static_cast<std::make_unsigned_t<T>>((value << 8) | bytes[i]);
        return static_cast<T>(value);
    }
    constexpr LittleEndian& operator=(T Value) {
        auto value = static_cast<std::make_unsigned_t<T>>(Value);
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
};

using LeU16 = LittleEndian<std::uint16_t>;
using LeI16 = LittleEndian<std::int16_t>;
using LeU32 = LittleEndian<std::uint32_t>;
using LeI32 = LittleEndian<std::int32_t>;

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

// Reply to command 18.
struct TLoaderHeader {
    LeU16 version_major;
    LeU16 version_minor;
    LeI32 signature;
    LeI32 auth_date;
    // The controller's serial number; the loader answers to it as its NAD.
    LeI32 serial;
    LeI32 approval;
    LeI32 authority;
};

// Inside every kernel image, and the reply to command 19.
struct TKernelHeader {
    LeU16 majorversion;
    LeU16 minorversion;
    LeU16 magic; // KernelMagicOld or KernelMagicNew
    LeU16 crc;   // kernel checksum
    // Newer generation: image length in bytes. Older generation: build date (DOS date-time).
    LeI32 size;
    // Newer generation: transfer date (DOS date-time) set when the image is stamped.
    LeI32 transfer;
    LeU16 model; // 4 for the older generation, 10 or more for the newer one
    // Newer generation: address of the program header in code memory. Older generation: the low 16 bits
    // are the image length in bytes.
    LeI32 plc_head_adr;
    LeU16 iex_baudrate;
    LeU16 release;
    LeU32 NAD_Alias;
    // Static addresses, most significant byte = first number of the dotted text; ip_address 0 = DHCP.
    LeU32 ip_address;
    LeU32 subnet_mask;
    LeU32 gateway;
    LeU32 dns_server;
    LeU16 push_event;
    LeU32 push_ip;
    LeU16 push_port;
    std::uint8_t push_domain[64];
    LeU16 push_domain_len;
    LeU16 phy_legacy;
};

// The first 16 bytes of TCodeHeader.
struct TCodeHeaderShort {
    LeU16 empty; // 0 when the header describes a program, 0xFFFF when blank
    LeU16 magic; // ProgramMagic32 (or, in theory, ProgramMagic16); 0xFFFF when blank
    LeU16 crc;   // program checksum; 0xFFFF = no checksum
    LeU16 code_crc;
    LeU16 alloc_crc;
    LeU16 retentive_crc;
    LeI32 transfer_date; // DOS date-time of the upload; all ones when blanked
};

// At byte 0 of every program image and at the program header address in code memory.
struct TCodeHeader {
    LeU16 empty;
    LeU16 magic;
    LeU16 crc;
    LeU16 code_crc;
    LeU16 alloc_crc;
    LeU16 retentive_crc;
    LeI32 transfer_date;
    // Program length from the first byte of this header on (with magic 93353 only the low 16 bits).
    LeI32 total_size;
    LeI16 slot_count;
    LeI16 socket_count;
    LeI32 file_size;
    LeI16 eth_sock_start;
    LeI16 eth_sock_count;
    LeI16 output_retentive;
    LeI16 task_count;
    LeI16 dummy_0;
    LeI16 dummy_1;
    LeU16 preset_varlist;
    LeU16 preset_data;
    LeU16 retset_varlist;
    LeU16 retset_data;
    LeU16 perset_varlist;
    LeU16 perset_data;
    LeI16 mask_addr;
    LeI16 mask_count;
    LeI16 scan_overrun;
    LeI16 autostert;
    LeI16 com2_mode;
    LeI16 dummy_2;
    LeI32 file_adr;   // address of the file table in code memory
    LeU16 file_count; // entries in the file table
    LeU16 com1_mode;
    LeU16 com1_baudrate;
    LeU16 com1_data;
    LeU16 com2_baudrate;
    LeU16 com2_data;
    LeU16 mb_device;
    LeU16 mb_delay;
    LeU16 mb_registers;
    LeU16 mb_model;
    LeU16 plc_coil_adr;
    LeU16 plc_reg_adr;
    LeU16 mb_coil_adr;
    LeU16 mb_reg_adr;
    LeU16 eth_modbus;
    LeU16 push_event;
    LeI32 push_server_ip;
    LeU16 push_server_port;
    LeU16 push_domain_adr;
    LeU16 push_domain_size;
    LeU16 password_level;
    LeU16 password_hash;
};

static_assert(sizeof(TLoaderHeader) == 24 && alignof(TLoaderHeader) == 1);
static_assert(sizeof(TKernelHeader) == 122 && alignof(TKernelHeader) == 1);
static_assert(sizeof(TCodeHeaderShort) == 16 && alignof(TCodeHeaderShort) == 1);
static_assert(sizeof(TCodeHeader) == 114 && alignof(TCodeHeader) == 1);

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
inline constexpr bool
    IsHeaderRecord = (std::is_same_v<THeader, TLoaderHeader> || std::is_same_v<THeader, TKernelHeader> ||
                      std::is_same_v<THeader, TCodeHeaderShort> ||
                      std::is_same_v<THeader, TCodeHeader>)&&std::is_trivially_copyable_v<THeader>;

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
