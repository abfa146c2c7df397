// Header records and the kernel and program image rules.

#include "hCodeMemory.h"
#include "uABus.h"
#include "uCodeImages.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvi {
namespace {

// --- fixtures ---

// Bytes whose value is their index (mod 251, so no two near fields repeat a pattern).
std::vector<std::uint8_t> CountingBytes(std::size_t Count) {
    // Every byte is i mod 251 plus one, so values run from 1 to 251 and none is zero. Index 0
    // gives 1, index 250 gives 251, and index 251 starts again at 1. Because the source has no
    // zero bytes, tests can tell bytes that were read apart from zero fill.
    std::vector<std::uint8_t> bytes(Count);
    for (std::size_t i = 0; i < Count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
    return bytes;
}

// Little-endian value of Width bytes at Offset.
std::uint64_t LittleEndianAt(const std::vector<std::uint8_t>& Bytes, std::size_t Offset, std::size_t Width) {
    std::uint64_t value = 0;
    // k walks from Width-1 down to 0, shifting the earlier result up each time, so the byte at
    // Offset ends up lowest. Counting bytes 1,2,3,4 at offset 0 with width 4 give 0x04030201.
    // Width must be 8 or less for the result to fit.
    for (std::size_t k = Width; k-- > 0;)
        value = (value << 8) | Bytes[Offset + k];
    return value;
}

// Describes one field of a serialized record. name is both the key passed to the getter and the
// label on a failure. offset and width are counted in bytes from the start of the record.
struct FieldCase {
    const char* name;
    std::size_t offset;
    std::size_t width;
};

// Every field of a record read from counting bytes holds the little-endian value of its own bytes.
template <typename THeader>
void ExpectLayout(const std::vector<FieldCase>& Fields,
                  const std::function<std::uint64_t(const THeader&, const char*)>& Get) {
    // The source is exactly sizeof(THeader) counting bytes, so each field reads its own distinct
    // nonzero bytes. A field read from the wrong offset therefore shows a wrong value.
    auto bytes = CountingBytes(sizeof(THeader));
    THeader header;
    HeaderFromBytes(header, bytes.data(), bytes.size());
    std::size_t covered = 0;
    for (const auto& f : Fields) {
        // Fields wider than four bytes, such as the 64-byte push_domain, are only placed, not
        // compared. Their contents are checked by a test of their own.
        if (f.width <= 4) {
            EXPECT_EQ(Get(header, f.name), LittleEndianAt(bytes, f.offset, f.width)) << f.name;
        }
        // Fields must be listed in ascending order with no gap. Each one has to start where the
        // previous one ended, and the first starts at 0.
        EXPECT_EQ(f.offset, covered) << f.name << " does not follow its predecessor";
        covered = f.offset + f.width;
    }
    // The listed widths must add up to the whole record size, so any padding or unlisted field in
    // the record fails here.
    EXPECT_EQ(covered, sizeof(THeader));
    std::vector<std::uint8_t> back(sizeof(THeader));
    // Writing the record back must reproduce the source bytes one for one, which checks the writer
    // against the same layout as the reader.
    HeaderToBytes(header, back.data());
    EXPECT_EQ(back, bytes);
}

// A newer-generation kernel image of Length bytes with a valid header and checksum.
TMemoryStream NewKernelImage(std::size_t Length, std::uint32_t Alias = 0) {
    // The header is written over the counting bytes, and WriteKernelHeader also renews the crc
    // (see WriteKernelHeaderRenewsCrcAndReturnsIt). With size set to Length, the image passes
    // VerifyKernelImage for lengths below 65536.
    TMemoryStream image(CountingBytes(Length));
    TKernelHeader header{};
    header.majorversion = 3;
    header.minorversion = 1;
    // Model 12 and a nonzero size meet the newer-generation rules that HeaderValidity shows: a
    // model of 10 or more, and a size other than 0.
    header.magic = KernelMagicNew;
    header.size = static_cast<std::int32_t>(Length);
    // Fixed values in transfer, plc_head_adr and release give the comparison tests fields to
    // change. plc_head_adr 0x40000 is what ProgramHeaderAddressOf returns for this image.
    header.transfer = 0x12345678;
    header.model = 12;
    header.plc_head_adr = 0x40000;
    header.release = 7;
    header.NAD_Alias = Alias;
    // Copies 11 bytes with no terminator. push_domain_len stays 0 from the value-initialized
    // header.
    std::memcpy(header.push_domain, "example.org", 11);
    WriteKernelHeader(image, header);
    return image;
}

// An older-generation kernel image of Length bytes, header at 288.
TMemoryStream OldKernelImage(std::size_t Length) {
    // Older images keep their header at KernelHeaderPosOld (288). KernelHeaderPos picks 288 only
    // when the older magic and model already stand there.
    TMemoryStream image(CountingBytes(Length));
    TKernelHeader header{};
    header.magic = KernelMagicOld;
    header.model = KernelModelOld;
    header.size = 0x4A2B3C4D; // build date
    // The low 16 bits carry the image length, which HeaderValidity requires to be nonzero for the
    // older generation. For 3000 (0x0BB8) the field is 0x70BB8; for 40000 (0x9C40) it is 0x79C40.
    header.plc_head_adr = static_cast<std::int32_t>(0x70000 | Length);
    std::vector<std::uint8_t> raw(sizeof(header));
    HeaderToBytes(header, raw.data());
    // The raw header goes in at 288 before WriteKernelHeader runs, so the older magic and model
    // already stand there when the header and crc are written. Without them the position falls
    // back to 1024, as HeaderPosition shows.
    image.WriteAt(KernelHeaderPosOld, raw.data(), raw.size());
    WriteKernelHeader(image, header);
    return image;
}

// A program image of Length bytes with a 32-bit size and a correct checksum.
TMemoryStream ProgramImage(std::size_t Length) {
    // Builds a 16-byte short header at 0 followed by counting bytes. The checksum runs from byte
    // 16 up to the size stored at 16, so the whole image after the short header is covered.
    TMemoryStream image(CountingBytes(Length));
    TCodeHeaderShort header{};
    header.empty = 0;
    header.magic = ProgramMagic32;
    header.code_crc = 0x1111;
    header.alloc_crc = 0x2222;
    header.retentive_crc = 0x3333;
    header.transfer_date = 0x5A6B7C8D;
    // The size must be stored before the checksum is taken. ProgramChecksum reads it from bytes
    // 16..19, and those bytes are also the first ones it sums.
    image.WriteU32At(16, static_cast<std::uint32_t>(Length));
    header.crc = ProgramChecksum(image, ProgramMagic32);
    // Writing the short header last keeps the crc valid, because its 16 bytes lie in front of the
    // summed range.
    WriteCodeHeaderShort(image, header);
    return image;
}

// Reads the kernel header with the library reader and returns it by value, so tests can use it
// inline or on a temporary image.
TKernelHeader KernelHeaderOf(const TMemoryStream& Image) {
    TKernelHeader header;
    ReadKernelHeaderFromStream(Image, header);
    return header;
}

// Reads the 16-byte short program header at the start of Image and returns it by value.
TCodeHeaderShort ShortHeaderOfImage(const TMemoryStream& Image) {
    TCodeHeaderShort header;
    ReadCodeHeaderShortFromStream(Image, header);
    return header;
}

// A change made to the second of two equal images, and whether the two still count as identical.
struct ImageChange {
    const char* name;
    // Applied to the second image only. identical is the result Compare must then give.
    std::function<void(TMemoryStream&)> change;
    bool identical;
};

// For each change: two equal images from Make, the second changed, then compared.
void ExpectComparisons(const std::vector<ImageChange>& Changes,
                       bool (*Compare)(TMemoryStream&, TMemoryStream&),
                       const std::function<TMemoryStream()>& Make) {
    // Make is called twice per case, so each case starts from two fresh, equal images. Compare
    // takes non-const references, and fresh images keep whatever it does to one pair from reaching
    // the next case.
    for (const auto& c : Changes) {
        TMemoryStream a = Make();
        TMemoryStream b = Make();
        c.change(b);
        EXPECT_EQ(Compare(a, b), c.identical) << c.name;
    }
}

// --- header records ---

TEST(HeaderRecords, LoaderHeaderLayout) {
    // The loader header is seven fields in 24 bytes. Fields are passed through uint32 so a set
    // high bit compares as the same unsigned value LittleEndianAt builds. For example, bytes
    // 5,6,7,8 at offset 4 give signature 0x08070605.
    ExpectLayout<TLoaderHeader>({{"version_major", 0, 2},
                                 {"version_minor", 2, 2},
                                 {"signature", 4, 4},
                                 {"auth_date", 8, 4},
                                 {"serial", 12, 4},
                                 {"approval", 16, 4},
                                 {"authority", 20, 4}},
                                [](const TLoaderHeader& h, const std::string& n) -> std::uint64_t {
                                    if (n == "version_major")
                                        return h.version_major;
                                    if (n == "version_minor")
                                        return h.version_minor;
                                    if (n == "signature")
                                        return static_cast<std::uint32_t>(h.signature);
                                    if (n == "auth_date")
                                        return static_cast<std::uint32_t>(h.auth_date);
                                    if (n == "serial")
                                        return static_cast<std::uint32_t>(h.serial);
                                    if (n == "approval")
                                        return static_cast<std::uint32_t>(h.approval);
                                    // Any name not matched above falls through to authority, the
                                    // last listed field.
                                    return static_cast<std::uint32_t>(h.authority);
                                });
}

TEST(HeaderRecords, KernelHeaderLayout) {
    // The kernel record is 21 fields in 122 bytes, ending with phy_legacy at 120..121.
    // HasKernelHeader requires all 122 bytes to lie behind offset 1024.
    ExpectLayout<TKernelHeader>({{"majorversion", 0, 2},  {"minorversion", 2, 2},
                                 {"magic", 4, 2},         {"crc", 6, 2},
                                 {"size", 8, 4},          {"transfer", 12, 4},
                                 {"model", 16, 2},        {"plc_head_adr", 18, 4},
                                 {"iex_baudrate", 22, 2}, {"release", 24, 2},
                                 {"NAD_Alias", 26, 4},    {"ip_address", 30, 4},
                                 {"subnet_mask", 34, 4},  {"gateway", 38, 4},
                                 {"dns_server", 42, 4},   {"push_event", 46, 2},
                                 {"push_ip", 48, 4},      {"push_port", 52, 2},
                                 {"push_domain", 54, 64}, {"push_domain_len", 118, 2},
                                 {"phy_legacy", 120, 2}},
                                [](const TKernelHeader& h, const std::string& n) -> std::uint64_t {
                                    // Routes a value through uint32 before widening, so a negative
                                    // signed field does not sign-extend into upper bits that the
                                    // reference value never has.
                                    auto u32 = [](auto v) {
                                        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v));
                                    };
                                    if (n == "majorversion")
                                        return h.majorversion;
                                    if (n == "minorversion")
                                        return h.minorversion;
                                    if (n == "magic")
                                        return h.magic;
                                    if (n == "crc")
                                        return h.crc;
                                    if (n == "size")
                                        return u32(h.size);
                                    if (n == "transfer")
                                        return u32(h.transfer);
                                    if (n == "model")
                                        return h.model;
                                    if (n == "plc_head_adr")
                                        return u32(h.plc_head_adr);
                                    if (n == "iex_baudrate")
                                        return h.iex_baudrate;
                                    if (n == "release")
                                        return h.release;
                                    if (n == "NAD_Alias")
                                        return h.NAD_Alias;
                                    if (n == "ip_address")
                                        return h.ip_address;
                                    if (n == "subnet_mask")
                                        return h.subnet_mask;
                                    if (n == "gateway")
                                        return h.gateway;
                                    if (n == "dns_server")
                                        return h.dns_server;
                                    if (n == "push_event")
                                        return h.push_event;
                                    if (n == "push_ip")
                                        return h.push_ip;
                                    if (n == "push_port")
                                        return h.push_port;
                                    if (n == "push_domain_len")
                                        return h.push_domain_len;
                                    if (n == "phy_legacy")
                                        return h.phy_legacy;
                                    return 0; // push_domain: checked byte by byte below
                                });
}

TEST(HeaderRecords, KernelPushDomainIsTheBytesAt54) {
    // push_domain spans bytes 54..117, so with counting bytes its elements hold 55 through 118.
    auto bytes = CountingBytes(sizeof(TKernelHeader));
    TKernelHeader header;
    HeaderFromBytes(header, bytes.data(), bytes.size());
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(header.push_domain[i], bytes[54 + i]) << i;
}

TEST(HeaderRecords, CodeHeaderLayoutAndShortHeader) {
    // 52 fields cover 114 bytes. The first 16 (empty through transfer_date) form the short header,
    // and total_size at 16 is the size the program checksum reads.
    const std::vector<FieldCase> fields = {{"empty", 0, 2},
                                           {"magic", 2, 2},
                                           {"crc", 4, 2},
                                           {"code_crc", 6, 2},
                                           {"alloc_crc", 8, 2},
                                           {"retentive_crc", 10, 2},
                                           {"transfer_date", 12, 4},
                                           {"total_size", 16, 4},
                                           {"slot_count", 20, 2},
                                           {"socket_count", 22, 2},
                                           {"file_size", 24, 4},
                                           {"eth_sock_start", 28, 2},
                                           {"eth_sock_count", 30, 2},
                                           {"output_retentive", 32, 2},
                                           {"task_count", 34, 2},
                                           {"dummy_0", 36, 2},
                                           {"dummy_1", 38, 2},
                                           {"preset_varlist", 40, 2},
                                           {"preset_data", 42, 2},
                                           {"retset_varlist", 44, 2},
                                           {"retset_data", 46, 2},
                                           {"perset_varlist", 48, 2},
                                           {"perset_data", 50, 2},
                                           {"mask_addr", 52, 2},
                                           {"mask_count", 54, 2},
                                           {"scan_overrun", 56, 2},
                                           {"autostert", 58, 2},
                                           {"com2_mode", 60, 2},
                                           {"dummy_2", 62, 2},
                                           {"file_adr", 64, 4},
                                           {"file_count", 68, 2},
                                           {"com1_mode", 70, 2},
                                           {"com1_baudrate", 72, 2},
                                           {"com1_data", 74, 2},
                                           {"com2_baudrate", 76, 2},
                                           {"com2_data", 78, 2},
                                           {"mb_device", 80, 2},
                                           {"mb_delay", 82, 2},
                                           {"mb_registers", 84, 2},
                                           {"mb_model", 86, 2},
                                           {"plc_coil_adr", 88, 2},
                                           {"plc_reg_adr", 90, 2},
                                           {"mb_coil_adr", 92, 2},
                                           {"mb_reg_adr", 94, 2},
                                           {"eth_modbus", 96, 2},
                                           {"push_event", 98, 2},
                                           {"push_server_ip", 100, 4},
                                           {"push_server_port", 104, 2},
                                           {"push_domain_adr", 106, 2},
                                           {"push_domain_size", 108, 2},
                                           {"password_level", 110, 2},
                                           {"password_hash", 112, 2}};
    ExpectLayout<TCodeHeader>(fields, [](const TCodeHeader& h, const std::string& n) -> std::uint64_t {
        // Chooses the unsigned cast by the member's size: 2-byte fields go through uint16 and the
        // others through uint32, so signed members compare by their bit pattern.
        auto v = [](auto x) {
            using T = decltype(x);
            if constexpr (sizeof(T) == 2)
                return static_cast<std::uint64_t>(static_cast<std::uint16_t>(x));
            else
                return static_cast<std::uint64_t>(static_cast<std::uint32_t>(x));
        };
// Stringizing the member name keeps the lookup key and the member it reads from in step. Each use
// expands to one if-return.
#define FIELD(f)                                                                                             \
    if (n == #f)                                                                                             \
    return v(h.f)
        FIELD(empty);
        FIELD(magic);
        FIELD(crc);
        FIELD(code_crc);
        FIELD(alloc_crc);
        FIELD(retentive_crc);
        FIELD(transfer_date);
        FIELD(total_size);
        FIELD(slot_count);
        FIELD(socket_count);
        FIELD(file_size);
        FIELD(eth_sock_start);
        FIELD(eth_sock_count);
        FIELD(output_retentive);
        FIELD(task_count);
        FIELD(dummy_0);
        FIELD(dummy_1);
        FIELD(preset_varlist);
        FIELD(preset_data);
        FIELD(retset_varlist);
        FIELD(retset_data);
        FIELD(perset_varlist);
        FIELD(perset_data);
        FIELD(mask_addr);
        FIELD(mask_count);
        FIELD(scan_overrun);
        FIELD(autostert);
        FIELD(com2_mode);
        FIELD(dummy_2);
        FIELD(file_adr);
        FIELD(file_count);
        FIELD(com1_mode);
        FIELD(com1_baudrate);
        FIELD(com1_data);
        FIELD(com2_baudrate);
        FIELD(com2_data);
        FIELD(mb_device);
        FIELD(mb_delay);
        FIELD(mb_registers);
        FIELD(mb_model);
        FIELD(plc_coil_adr);
        FIELD(plc_reg_adr);
        FIELD(mb_coil_adr);
        FIELD(mb_reg_adr);
        FIELD(eth_modbus);
        FIELD(push_event);
        FIELD(push_server_ip);
        FIELD(push_server_port);
        FIELD(push_domain_adr);
        FIELD(push_domain_size);
        FIELD(password_level);
        FIELD(password_hash);
#undef FIELD
        // A name that matches no FIELD line is reported as a failure rather than silently read as
        // 0.
        ADD_FAILURE() << "unknown field " << n;
        return 0;
    });

    // The short header is the first 16 bytes of the full one.
    auto bytes = CountingBytes(sizeof(TCodeHeader));
    TCodeHeader full;
    HeaderFromBytes(full, bytes.data(), bytes.size());
    // ShortHeaderOf projects the full record, while direct is filled from the same 114-byte
    // buffer. The memcmp expects both to hold the same 16 bytes.
    TCodeHeaderShort viaFull = ShortHeaderOf(full);
    TCodeHeaderShort direct;
    HeaderFromBytes(direct, bytes.data(), bytes.size());
    EXPECT_EQ(std::memcmp(&viaFull, &direct, sizeof(direct)), 0);
    // transfer_date sits at bytes 12..15, which hold counting bytes 13,14,15,16, giving
    // 0x100F0E0D.
    EXPECT_EQ(direct.transfer_date, static_cast<std::int32_t>(LittleEndianAt(bytes, 12, 4)));
}

TEST(HeaderRecords, ShortSourceLeavesZerosBehindIt) {
    // Reads 18 source bytes into a 24-byte record. The record is first filled with 0xEE, so any
    // byte HeaderFromBytes left alone would show 0xEE instead of the expected 0.
    auto bytes = CountingBytes(18);
    TLoaderHeader header;
    std::memset(&header, 0xEE, sizeof(header));
    HeaderFromBytes(header, bytes.data(), bytes.size());
    std::vector<std::uint8_t> back(sizeof(header));
    HeaderToBytes(header, back.data());
    // Bytes 0..17 come back as 1..18, and the six after them as zero.
    for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i], i < 18 ? bytes[i] : 0) << i;
}

// --- kernel images ---

TEST(KernelImage, HeaderPosition) {
    // Each case places a magic at 288+4 and a model at 288+16, the offsets of those fields in the
    // kernel record. expected is the position KernelHeaderPos must return.
    struct Case {
        const char* name;
        std::uint16_t magic288;
        std::uint16_t model288;
        std::size_t length;
        std::size_t expected;
    };
    // The older position is expected only in the first case, where the older magic and older model
    // both stand at 288 in a 4096-byte image. Every other case, including a newer magic at 288,
    // falls back to 1024.
    const Case cases[] = {
        {"older generation at 288", KernelMagicOld, KernelModelOld, 4096, 288},
        {"older magic, other model", KernelMagicOld, 5, 4096, 1024},
        {"newer magic at 288 is not looked for", KernelMagicNew, 12, 4096, 1024},
        {"nothing at 288", 0, 0, 4096, 1024},
        {"image shorter than the header at 288", KernelMagicOld, KernelModelOld, 300, 1024},
    };
    for (const auto& c : cases) {
        TMemoryStream image(std::vector<std::uint8_t>(c.length, 0));
        image.WriteU16At(288 + 4, c.magic288);
        image.WriteU16At(288 + 16, c.model288);
        image.SetSize(c.length);
        // A second plausible header at 1024 never changes the choice.
        image.WriteU16At(1024 + 4, KernelMagicNew);
        // A newer magic with model 10 is a header HeaderValidity accepts, so the choice must
        // follow only what stands at 288.
        image.WriteU16At(1024 + 16, 10);
        EXPECT_EQ(KernelHeaderPos(image), c.expected) << c.name;
    }
}

TEST(KernelImage, HeaderValidity) {
    // The cases show the validity rules. With the older magic, model 4 and a nonzero low half of
    // plc_head_adr pass (0x1234), while 0x30000, whose low half is zero, fails. With the newer
    // magic, the model must be 10 or higher and the size nonzero; size 1 already passes. An erased
    // header of all ones fails.
    struct Case {
        const char* name;
        std::uint16_t magic;
        std::uint16_t model;
        std::int32_t size;
        std::int32_t plcHeadAdr;
        bool valid;
    };
    const Case cases[] = {
        {"older with length", KernelMagicOld, 4, 0, 0x1234, true},
        {"older, length only in the high bits", KernelMagicOld, 4, 5, 0x30000, false},
        {"older magic with model 10", KernelMagicOld, 10, 100, 0x1234, false},
        {"newer model 10", KernelMagicNew, 10, 100, 0, true},
        {"newer model 200", KernelMagicNew, 200, 1, 0, true},
        {"newer model 9", KernelMagicNew, 9, 100, 0, false},
        {"newer size 0", KernelMagicNew, 10, 0, 0x40000, false},
        {"erased", 0xFFFF, 0xFFFF, -1, -1, false},
    };
    for (const auto& c : cases) {
        TKernelHeader h{};
        h.magic = c.magic;
        h.model = c.model;
        h.size = c.size;
        h.plc_head_adr = c.plcHeadAdr;
        EXPECT_EQ(IsKernelHeaderValid(h), c.valid) << c.name;
    }
}

TEST(KernelImage, HasKernelHeaderNeedsTheWholeHeader) {
    // The newer header sits at 1024 and is 122 bytes long, so an image needs 1146 bytes. 1145
    // fails, 1146 passes, and an empty stream fails.
    TMemoryStream image = NewKernelImage(4096);
    EXPECT_TRUE(HasKernelHeader(image));
    image.SetSize(1024 + 121);
    EXPECT_FALSE(HasKernelHeader(image));
    image.SetSize(1024 + 122);
    EXPECT_TRUE(HasKernelHeader(image));
    EXPECT_FALSE(HasKernelHeader(TMemoryStream()));
}

// KernelChecksum is two ABusChecksum runs, over bytes 0..1023 and from 1040 to the end, added and
// cut to 16 bits. The 16 bytes at 1024 are skipped. For 5000 bytes the second run is 3960 bytes
// long.
TEST(KernelImage, ChecksumIsTheTwoRunsAroundTheFirstSixteenHeaderBytes) {
    TMemoryStream image = NewKernelImage(5000);
    const auto& b = image.Bytes();
    std::uint16_t expected =
        static_cast<std::uint16_t>(ABusChecksum(std::span<const std::uint8_t>(b.data(), 1024)) +
                                   ABusChecksum(std::span<const std::uint8_t>(b.data() + 1040, 5000 - 1040)));
    EXPECT_EQ(KernelChecksum(image), expected);

    // The bytes majorversion .. transfer are outside, model and what follows inside.
    for (std::size_t offset : {0u, 4u, 6u, 8u, 15u}) {
        TMemoryStream changed = image;
        changed.Bytes()[1024 + offset] ^= 0x40;
        EXPECT_EQ(KernelChecksum(changed), KernelChecksum(image)) << offset;
    }
    TMemoryStream modelChanged = image;
    // model at offset 16 is the first header byte the second run counts.
    modelChanged.Bytes()[1024 + 16] ^= 0x01;
    EXPECT_NE(KernelChecksum(modelChanged), KernelChecksum(image));
}

TEST(KernelImage, SecondRunIsTakenOnSixteenBits) {
    // 300,000 bytes: the second run covers (300000 - 1040) mod 65536 = 36816 bytes.
    TMemoryStream image = NewKernelImage(300000);
    std::uint16_t sum = KernelChecksum(image);
    TMemoryStream lastCounted = image;
    // Byte 1040+36815 is the last one the 36816-byte run counts, so flipping it changes the sum.
    lastCounted.Bytes()[1040 + 36815] ^= 0x01;
    EXPECT_NE(KernelChecksum(lastCounted), sum);
    TMemoryStream firstUncounted = image;
    // The first byte past the run and the last byte of the image both lie outside it, so flipping
    // them leaves the checksum unchanged.
    firstUncounted.Bytes()[1040 + 36816] ^= 0x01;
    firstUncounted.Bytes()[299999] ^= 0x01;
    EXPECT_EQ(KernelChecksum(firstUncounted), sum);
}

// With the header at 288, the skipped window moves to 288..303. Byte 1030, which the newer layout
// skips, is now counted.
TEST(KernelImage, OlderGenerationChecksumUsesHeaderAt288) {
    TMemoryStream image = OldKernelImage(3000);
    TMemoryStream changed = image;
    changed.Bytes()[288 + 6] ^= 0xFF; // crc
    changed.Bytes()[288 + 9] ^= 0xFF; // build date
    EXPECT_EQ(KernelChecksum(changed), KernelChecksum(image));
    changed.Bytes()[1024 + 6] ^= 0xFF; // an ordinary image byte for this generation
    EXPECT_NE(KernelChecksum(changed), KernelChecksum(image));
}

TEST(KernelImage, Verification) {
    // 65535 is the largest length that its own 16-bit value still equals, so it passes.
    EXPECT_TRUE(VerifyKernelImage(NewKernelImage(4096)));
    EXPECT_TRUE(VerifyKernelImage(NewKernelImage(65535)));
    EXPECT_TRUE(VerifyKernelImage(OldKernelImage(3000)));

    TMemoryStream flipped = NewKernelImage(4096);
    flipped.Bytes()[3000] ^= 0x01;
    // Byte 3000 lies in the second run, so the stored crc no longer matches.
    EXPECT_FALSE(VerifyKernelImage(flipped));

    TMemoryStream longer = NewKernelImage(4096);
    longer.SetSize(4097);
    // The image no longer matches the size 4096 stored in its header.
    EXPECT_FALSE(VerifyKernelImage(longer));

    TMemoryStream wrongCrc = NewKernelImage(4096);
    // The crc is outside the checksum, so the sum stays the same but no longer equals the stored
    // value.
    wrongCrc.Bytes()[1024 + 6] ^= 0x01;
    EXPECT_FALSE(VerifyKernelImage(wrongCrc));

    // The expected length is taken on 16 bits: an image of 64 KB or more never passes.
    EXPECT_FALSE(VerifyKernelImage(NewKernelImage(65536)));
    // 70000 taken on 16 bits is 4464, which never equals the real length of 70000.
    EXPECT_FALSE(VerifyKernelImage(NewKernelImage(70000)));

    // Expected length 0, and images too short to hold a header, fail without reading outside them.
    TMemoryStream zeroLength = NewKernelImage(4096);
    // 0x10000 taken on 16 bits is 0, the zero expected length the comment above speaks of.
    zeroLength.WriteU32At(1024 + 8, 0x10000);
    EXPECT_FALSE(VerifyKernelImage(zeroLength));
    EXPECT_FALSE(VerifyKernelImage(TMemoryStream()));
    // 400 bytes cannot hold a header at 1024, and the all-ones bytes at 288 are the erased pattern
    // that HeaderValidity rejects.
    EXPECT_FALSE(VerifyKernelImage(TMemoryStream(std::vector<std::uint8_t>(400, 0xFF))));
}

TEST(KernelImage, StampingSetsSizeTransferAndCrc) {
    TMemoryStream image = NewKernelImage(4096);
    // A size of 1 disagrees with the 4096-byte image, so the stamp must take the size from the
    // image length instead of keeping it.
    image.WriteU32At(1024 + 8, 1); // a wrong size
    const std::uint32_t date = EncodeDosDateTime(2024, 2, 29, 13, 45, 58);
    // Stamping sets size from the image's own length, transfer from date and a renewed crc, and
    // leaves the image length unchanged.
    StampKernelImage(image, date);
    TKernelHeader h = KernelHeaderOf(image);
    EXPECT_EQ(h.size, 4096);
    EXPECT_EQ(static_cast<std::uint32_t>(h.transfer), date);
    EXPECT_EQ(h.crc, KernelChecksum(image));
    EXPECT_TRUE(VerifyKernelImage(image));
    EXPECT_EQ(image.Size(), 4096u);

    // The older generation gets the same fields (its size field is the build date).
    TMemoryStream old = OldKernelImage(3000);
    // For the older generation, the stamp overwrites the build date held in size with the length
    // 3000.
    StampKernelImage(old, date);
    TKernelHeader oh = KernelHeaderOf(old);
    EXPECT_EQ(oh.size, 3000);
    EXPECT_EQ(static_cast<std::uint32_t>(oh.transfer), date);
    EXPECT_TRUE(VerifyKernelImage(old));

    // Without a kernel magic nothing changes.
    TMemoryStream foreign(CountingBytes(4096));
    TMemoryStream before = foreign;
    StampKernelImage(foreign, date);
    // The comparison is byte for byte, so any rewritten size, transfer or crc would fail it.
    EXPECT_EQ(foreign, before);
}

TEST(KernelImage, WriteKernelHeaderRenewsCrcAndReturnsIt) {
    // WriteKernelHeader takes the header by reference and writes the crc it computed back into h,
    // so the caller sees the same crc as the image.
    TMemoryStream image = NewKernelImage(4096);
    TKernelHeader h = KernelHeaderOf(image);
    // NAD_Alias lies at 1024+26, inside the counted run, so the old crc would no longer verify.
    // Clearing h.crc shows that the new value comes from the image.
    h.NAD_Alias = 4711;
    h.crc = 0;
    WriteKernelHeader(image, h);
    EXPECT_EQ(h.crc, KernelChecksum(image));
    TKernelHeader stored = KernelHeaderOf(image);
    EXPECT_EQ(stored.NAD_Alias, 4711u);
    EXPECT_EQ(stored.crc, h.crc);
    EXPECT_TRUE(VerifyKernelImage(image));
}

// Kernel comparison ignores NAD_Alias, transfer and crc, but not majorversion, even though
// majorversion is outside the checksum. Any difference in length or code also counts.
TEST(KernelImage, Comparison) {
    const std::vector<ImageChange> changes = {
        {"unchanged", [](TMemoryStream&) {}, true},
        {"NAD alias", [](TMemoryStream& s) { s.WriteU32At(1024 + 26, 99); }, true},
        {"transfer date", [](TMemoryStream& s) { s.WriteU32At(1024 + 12, 0x7777); }, true},
        {"crc alone", [](TMemoryStream& s) { s.WriteU16At(1024 + 6, 0xBEEF); }, true},
        {"majorversion", [](TMemoryStream& s) { s.WriteU16At(1024 + 0, 9); }, false},
        {"ip address", [](TMemoryStream& s) { s.WriteU32At(1024 + 30, 0x0A000001); }, false},
        {"a code byte", [](TMemoryStream& s) { s.Bytes()[2000] ^= 0x10; }, false},
        {"the last byte", [](TMemoryStream& s) { s.Bytes().back() ^= 0x10; }, false},
        {"one byte longer", [](TMemoryStream& s) { s.SetSize(s.Size() + 1); }, false},
    };
    // Alias 5 makes the change to 99 a real difference rather than a write of the same value.
    ExpectComparisons(changes, CompareKernelImages, [] { return NewKernelImage(8192, 5); });
}

TEST(KernelImage, ComparisonNeverEqualsImagesOfDifferentLength) {
    // A short image would grow to the header's end when the header is written into it; with zeros
    // there, it must still not compare equal to the longer image.
    TMemoryStream a(std::vector<std::uint8_t>(1000, 0));
    TMemoryStream b(std::vector<std::uint8_t>(1024 + 122, 0));
    EXPECT_FALSE(CompareKernelImages(a, b));
    // Comparing must not grow the caller's shorter image to the end of the header.
    EXPECT_EQ(a.Size(), 1000u);
}

// --- program images ---

TEST(ProgramImage, ChecksumExample) {
    // 20 bytes whose bytes 16 .. 19 are 14 00 00 00: checksum 41996 (A40C) with either magic.
    TMemoryStream image(std::vector<std::uint8_t>(20, 0));
    // Size 20 means the checksum covers only bytes 16..19, the size field itself. 20 fits in 16
    // bits, so both magics read the same size.
    image.WriteU32At(16, 20);
    EXPECT_EQ(ProgramChecksum(image, ProgramMagic16), 41996);
    EXPECT_EQ(ProgramChecksum(image, ProgramMagic32), 41996);
}

TEST(ProgramImage, ChecksumSize) {
    // Magic 93353 takes the size on 16 bits, every other magic on 32 bits.
    TMemoryStream image(CountingBytes(0x10100));
    image.WriteU32At(16, 0x10020);
    TMemoryStream first32(std::vector<std::uint8_t>(image.Bytes().begin(), image.Bytes().begin() + 0x10020));
    TMemoryStream first16(std::vector<std::uint8_t>(image.Bytes().begin(), image.Bytes().begin() + 0x20));
    const auto sumOf = [](const TMemoryStream& s) {
        return ABusChecksum(std::span<const std::uint8_t>(s.Data() + 16, s.Size() - 16));
    };
    EXPECT_EQ(ProgramChecksum(image, ProgramMagic32), sumOf(first32));
    // 0xFFFF is not ProgramMagic16, so it reads the size on 32 bits, like ProgramMagic32.
    EXPECT_EQ(ProgramChecksum(image, 0xFFFF), sumOf(first32));
    EXPECT_EQ(ProgramChecksum(image, ProgramMagic16), sumOf(first16));

    // With a size of 16 or less, or a negative one, the checksum is 0.
    for (std::int32_t size : {16, 3, 0, -5}) {
        image.WriteU32At(16, static_cast<std::uint32_t>(size));
        EXPECT_EQ(ProgramChecksum(image, ProgramMagic32), 0) << size;
    }
}

TEST(ProgramImage, ChecksumBeyondTheImageReadsZerosAndStaysBounded) {
    TMemoryStream image(std::vector<std::uint8_t>(16, 0));
    // WriteU32At at 16 extends the 16-byte image to 20 bytes.
    image.WriteU32At(16, 0x7FFFFFFF); // claims 2 GB
    // The expected run is ProgramChecksumMaxBytes long. Its first four bytes are the size field FF
    // FF FF 7F, and every byte after them is zero for the bytes past the image's end.
    std::vector<std::uint8_t> expected(ProgramChecksumMaxBytes, 0);
    expected[0] = expected[1] = expected[2] = 0xFF;
    expected[3] = 0x7F;
    EXPECT_EQ(ProgramChecksum(image, ProgramMagic32), ABusChecksum(expected));
    // Reading past the end must not grow the image beyond the 20 bytes the size write gave it.
    EXPECT_EQ(image.Size(), 20u);
}

TEST(ProgramImage, HeaderAcceptance) {
    // The cases show which headers are valid: empty 0 with magic 31416, or both words 0xFFFF for a
    // blank header. Mixed blank and set words, an empty of 1, all zeros, and the low half of 93353
    // all fail.
    struct Case {
        const char* name;
        std::uint16_t empty;
        std::uint16_t magic;
        bool valid;
    };
    const Case cases[] = {
        {"program, 32-bit size", 0, 31416, true},
        {"blank", 0xFFFF, 0xFFFF, true},
        {"low 16 bits of 93353 are no magic", 0, static_cast<std::uint16_t>(93353 & 0xFFFF), false},
        {"not empty", 1, 31416, false},
        {"blank empty with a magic", 0xFFFF, 31416, false},
        {"empty with blank magic", 0, 0xFFFF, false},
        {"zeros", 0, 0, false},
    };
    for (const auto& c : cases) {
        TCodeHeaderShort h{};
        h.empty = c.empty;
        h.magic = c.magic;
        EXPECT_EQ(IsCodeHeaderValid(h), c.valid) << c.name;
    }
    // IsProgramLoaded decides from the empty word: 0 counts as loaded with either magic, and
    // 0xFFFF does not.
    EXPECT_TRUE(IsProgramLoaded(0, ProgramMagic16));
    EXPECT_TRUE(IsProgramLoaded(0, ProgramMagic32));
    EXPECT_FALSE(IsProgramLoaded(0xFFFF, ProgramMagic32));
}

TEST(ProgramImage, Verification) {
    EXPECT_TRUE(VerifyProgramImage(ProgramImage(3000)));
    EXPECT_TRUE(HasCodeHeader(ProgramImage(3000)));

    TMemoryStream flipped = ProgramImage(3000);
    // The last byte is in the checksummed range, so verification fails while the header itself is
    // still well formed.
    flipped.Bytes()[2999] ^= 0x01;
    EXPECT_FALSE(VerifyProgramImage(flipped));
    EXPECT_TRUE(HasCodeHeader(flipped));

    // crc 0xFFFF: passes whatever the code holds.
    TMemoryStream unchecked = flipped;
    // A crc of 0xFFFF at offset 4 turns the checksum off, so the flipped byte no longer matters.
    unchecked.WriteU16At(4, 0xFFFF);
    EXPECT_TRUE(VerifyProgramImage(unchecked));

    // Blank image.
    TMemoryStream blank(std::vector<std::uint8_t>(600, 0xFF));
    // An all-0xFF image has the blank header HeaderAcceptance accepts, and its crc word is 0xFFFF
    // as well.
    EXPECT_TRUE(VerifyProgramImage(blank));

    // Fewer than 16 bytes.
    TMemoryStream tiny(std::vector<std::uint8_t>(15, 0xFF));
    // Fewer than 16 bytes cannot hold the short header, so both calls fail.
    EXPECT_FALSE(HasCodeHeader(tiny));
    EXPECT_FALSE(VerifyProgramImage(tiny));

    // A checksummed header claiming more than the checksum can cover fails.
    TMemoryStream huge = ProgramImage(3000);
    huge.WriteU32At(16, 0x7FFFFFF0);
    // The stored crc matches what ProgramChecksum returns for this size, so only the oversized
    // size claim can cause the failure.
    huge.WriteU16At(4, ProgramChecksum(huge, ProgramMagic32));
    EXPECT_FALSE(VerifyProgramImage(huge));
}

TEST(ProgramImage, StampingBlanksTheImageAndMakesTheFinalHeader) {
    TMemoryStream image = ProgramImage(3000);
    // original and body are kept to check that stamping touches only the header words, not the
    // sub-crcs or the bytes after 16.
    const TCodeHeaderShort original = ShortHeaderOfImage(image);
    const std::vector<std::uint8_t> body(image.Bytes().begin() + 16, image.Bytes().end());
    const std::uint32_t date = EncodeDosDateTime(2023, 12, 31, 23, 59, 58);
    TMemoryStream h;
    // Stamping writes a blanked header into image and puts the final 16-byte header into h, a
    // separate stream.
    StampProgramImage(image, h, date);

    TCodeHeaderShort blankened = ShortHeaderOfImage(image);
    // In the image, empty, magic and crc become 0xFFFF, and transfer_date becomes all ones (-1).
    EXPECT_EQ(blankened.empty, 0xFFFF);
    EXPECT_EQ(blankened.magic, 0xFFFF);
    EXPECT_EQ(blankened.crc, 0xFFFF);
    EXPECT_EQ(blankened.transfer_date, -1);
    // The three sub-crcs at bytes 6..11 stay as they were.
    EXPECT_EQ(blankened.code_crc, original.code_crc);
    EXPECT_EQ(blankened.alloc_crc, original.alloc_crc);
    EXPECT_EQ(blankened.retentive_crc, original.retentive_crc);
    EXPECT_EQ(std::vector<std::uint8_t>(image.Bytes().begin() + 16, image.Bytes().end()), body);

    ASSERT_EQ(h.Size(), 16u);
    TCodeHeaderShort finalHeader = ShortHeaderOfImage(h);
    EXPECT_EQ(finalHeader.empty, 0);
    EXPECT_EQ(finalHeader.magic, ProgramMagic32);
    // The final crc equals the original one because the checksum starts at byte 16, so the header
    // changes do not alter it.
    EXPECT_EQ(finalHeader.crc, original.crc);
    EXPECT_EQ(static_cast<std::uint32_t>(finalHeader.transfer_date), date);
    EXPECT_EQ(finalHeader.code_crc, original.code_crc);

    // The image with its final header put back passes.
    image.WriteAt(0, h.Data(), 16);
    EXPECT_TRUE(VerifyProgramImage(image));
}

TEST(ProgramImage, StampingABlankImage) {
    // A blank 40-byte image whose size field says 40.
    TMemoryStream image(std::vector<std::uint8_t>(40, 0xFF));
    image.WriteU32At(16, 40);
    TMemoryStream h;
    StampProgramImage(image, h, EncodeDosDateTime(2020, 1, 1, 0, 0, 0));
    TCodeHeaderShort finalHeader = ShortHeaderOfImage(h);
    EXPECT_EQ(finalHeader.empty, 0);
    // empty becomes 0 but the blank magic stays 0xFFFF. crc is the 32-bit-size checksum over bytes
    // 16..39, which is nonzero here.
    EXPECT_EQ(finalHeader.magic, 0xFFFF);
    EXPECT_EQ(finalHeader.crc, ProgramChecksum(image, ProgramMagic32));
    EXPECT_NE(finalHeader.crc, 0);
}

TEST(ProgramImage, StampingLeavesAFailingImageAlone) {
    TMemoryStream image = ProgramImage(3000);
    // Byte 100 is inside the checksummed range, so the image fails verification and stamping
    // changes neither it nor h.
    image.Bytes()[100] ^= 0x01;
    TMemoryStream before = image;
    TMemoryStream h;
    StampProgramImage(image, h, 12345);
    EXPECT_EQ(image, before);
    EXPECT_EQ(h.Size(), 0u);
}

TEST(ProgramImage, Comparison) {
    // Comparison ignores empty, magic, crc and transfer_date. The sub-crcs at 6 and 10, total_size
    // at 16, any code byte and the length all count.
    const std::vector<ImageChange> changes = {
        {"unchanged", [](TMemoryStream&) {}, true},
        {"empty", [](TMemoryStream& s) { s.WriteU16At(0, 0xFFFF); }, true},
        {"magic", [](TMemoryStream& s) { s.WriteU16At(2, 0xFFFF); }, true},
        {"crc", [](TMemoryStream& s) { s.WriteU16At(4, 0x1234); }, true},
        {"transfer date", [](TMemoryStream& s) { s.WriteU32At(12, 0x99887766); }, true},
        {"code crc", [](TMemoryStream& s) { s.WriteU16At(6, 0x1234); }, false},
        {"retentive crc", [](TMemoryStream& s) { s.WriteU16At(10, 0x1234); }, false},
        {"total size", [](TMemoryStream& s) { s.WriteU32At(16, 2999); }, false},
        {"a code byte", [](TMemoryStream& s) { s.Bytes()[1500] ^= 0x80; }, false},
        {"one byte shorter", [](TMemoryStream& s) { s.SetSize(s.Size() - 1); }, false},
    };
    ExpectComparisons(changes, CompareProgramImages, [] { return ProgramImage(3000); });
    // A 5-byte image must not become equal to a 16-byte one by growing under its header.
    TMemoryStream shortImage(std::vector<std::uint8_t>(5, 0));
    TMemoryStream headerOnly(std::vector<std::uint8_t>(16, 0));
    EXPECT_FALSE(CompareProgramImages(shortImage, headerOnly));
}

// --- what an image must pass before it is written ---

// A change to an image and what the image test then says.
struct ImageTestCase {
    const char* name;
    std::function<TMemoryStream()> make;
    TImageFault fault;
    std::uint64_t expected; // Length, Checksum, FileTable: TImageTest::Expected; None: Unchecked
};

// For each case, the fault must match, and Passed must be true exactly when the fault is None.
// expected is compared with Unchecked on a pass and with Expected otherwise.
void ExpectImageTests(const std::vector<ImageTestCase>& Cases,
                      const std::function<TImageTest(const TMemoryStream&)>& Test) {
    for (const auto& c : Cases) {
        // Tags every failure below with the case name.
        SCOPED_TRACE(c.name);
        const TImageTest test = Test(c.make());
        EXPECT_EQ(test.Fault, c.fault);
        EXPECT_EQ(test.Passed(), c.fault == TImageFault::None);
        EXPECT_EQ(c.fault == TImageFault::None ? test.Unchecked : test.Expected, c.expected);
    }
}

// Image is taken by value, so the change lands on a copy and each case builds its own image.
TMemoryStream Changed(TMemoryStream Image, const std::function<void(TMemoryStream&)>& Change) {
    Change(Image);
    return Image;
}

TEST(ImageTest, KernelImagesOfBothGenerations) {
    // Flips bit 4 of one byte (xor 0x10), so a case can name the byte it damages by its position.
    const auto flip = [](std::size_t At) {
        return [At](TMemoryStream& Image) { Image.Bytes()[At] ^= 0x10; };
    };
    // For a checksum fault, Expected is the crc stored in the header: unchanged for a body flip,
    // and crc^0x10 when the crc itself was flipped. For a length fault, Expected is the length the
    // header gives. For a header fault, Expected is 0.
    const auto newKernel = [](std::size_t Length) { return NewKernelImage(Length); };
    // For a pass, Unchecked counts the bytes outside the checksum, which covers 1040 + ((length -
    // 1040) mod 65536) bytes. 12288 is covered whole, giving 0. 262144 and 262145 leave 196608,
    // 300000 covers 37856 and leaves 262144, and the longest length leaves 16646144. Bytes 60000
    // and 1040+36815 are counted; byte 200000 is not.
    ExpectImageTests(
        {
            {"newer generation, whole", [&] { return newKernel(12288); }, TImageFault::None, 0},
            {"newer generation, one body byte flipped", [&] { return Changed(newKernel(12288), flip(5000)); },
             TImageFault::Checksum, KernelHeaderOf(newKernel(12288)).crc},
            {"newer generation, one byte of model flipped",
             [&] { return Changed(newKernel(12288), flip(1024 + 16)); }, TImageFault::Checksum,
             KernelHeaderOf(newKernel(12288)).crc},
            {"newer generation, crc flipped", [&] { return Changed(newKernel(12288), flip(1024 + 6)); },
             TImageFault::Checksum, KernelHeaderOf(newKernel(12288)).crc ^ 0x10U},
            {"newer generation, cut by one byte",
             [&] { return Changed(newKernel(12288), [](TMemoryStream& Image) { Image.SetSize(12287); }); },
             TImageFault::Length, 12288},
            {"newer generation, one byte appended",
             [&] { return Changed(newKernel(12288), [](TMemoryStream& Image) { Image.SetSize(12289); }); },
             TImageFault::Length, 12288},
            // The 16-bit test of the rules would take this one; the size field says 64 KB more.
            {"newer generation, size 64 KB beyond the image",
             [&] {
                 // The header is rewritten with a size 65536 beyond the image. Taken on 16 bits,
                 // that size equals the image's 12288, but this test compares all 32 bits and
                 // reports 77824.
                 TMemoryStream image = newKernel(12288);
                 TKernelHeader header = KernelHeaderOf(image);
                 header.size = 12288 + 65536;
                 WriteKernelHeader(image, header);
                 return image;
             },
             TImageFault::Length, 12288 + 65536},
            {"newer generation, no kernel magic", [&] { return Changed(newKernel(12288), flip(1024 + 4)); },
             TImageFault::Header, 0},
            {"shorter than a header", [] { return TMemoryStream(std::vector<std::uint8_t>(1100, 0)); },
             TImageFault::Header, 0},
            // The first 16 header bytes are outside the checksum.
            {"newer generation, major version changed", [&] { return Changed(newKernel(12288), flip(1024)); },
             TImageFault::None, 0},
            // 256 KB: the checksum's second run covers (262144 - 1040) mod 65536 bytes; 196,608 stay out.
            {"newer generation of 256 KB, whole", [&] { return newKernel(262144); }, TImageFault::None,
             196608},
            {"newer generation of 256 KB, a byte flipped where the checksum reaches",
             [&] { return Changed(newKernel(262144), flip(60000)); }, TImageFault::Checksum,
             KernelHeaderOf(newKernel(262144)).crc},
            {"newer generation of 256 KB, a byte flipped beyond the checksum",
             [&] { return Changed(newKernel(262144), flip(200000)); }, TImageFault::None, 196608},
            {"newer generation of 256 KB, cut by 4 KB",
             [&] { return Changed(newKernel(262144), [](TMemoryStream& Image) { Image.SetSize(258048); }); },
             TImageFault::Length, 262144},
            // Past 256 KiB the rules bound a kernel only by the code memory the page numbers reach from
            // its start: 16 MB - 64 KB.
            {"newer generation of 262,145 bytes, whole", [&] { return newKernel(262145); }, TImageFault::None,
             196608},
            {"newer generation of 300,000 bytes, whole", [&] { return newKernel(300000); }, TImageFault::None,
             262144},
            {"newer generation of 300,000 bytes, a byte flipped where the checksum reaches",
             [&] { return Changed(newKernel(300000), flip(1040 + 36815)); }, TImageFault::Checksum,
             KernelHeaderOf(newKernel(300000)).crc},
            {"newer generation of the longest length, whole", [&] { return newKernel(KernelImageMaxSize); },
             TImageFault::None, 16646144},
            {"newer generation one byte longer than code memory holds",
             [&] { return newKernel(KernelImageMaxSize + 1); }, TImageFault::Header, 0},
            {"newer generation with a negative size",
             [&] {
                 // A negative size is rejected as a header fault, not as a length mismatch.
                 TMemoryStream image = newKernel(12288);
                 TKernelHeader header = KernelHeaderOf(image);
                 header.size = -12288;
                 WriteKernelHeader(image, header);
                 return image;
             },
             TImageFault::Header, 0},
            {"older generation, whole", [] { return OldKernelImage(40000); }, TImageFault::None, 0},
            {"older generation, one body byte flipped",
             [&] { return Changed(OldKernelImage(40000), flip(30000)); }, TImageFault::Checksum,
             KernelHeaderOf(OldKernelImage(40000)).crc},
            {"older generation, longer than its 16-bit length",
             [&] {
                 // 40000 + 65536 taken on 16 bits is again 40000, yet this is a length fault: the
                 // whole image length is compared with the 16-bit length 40000 held in
                 // plc_head_adr.
                 return Changed(OldKernelImage(40000),
                                [](TMemoryStream& Image) { Image.SetSize(40000 + 65536); });
             },
             TImageFault::Length, 40000},
        },
        TestKernelImage);
}

TEST(ImageTest, ProgramHeaderAddressOfEachGeneration) {
    // For the newer generation the program header address comes from plc_head_adr, 0x40000 here.
    // The older generation and an all-zero header both give ProgramBaseAddressOld.
    EXPECT_EQ(ProgramHeaderAddressOf(KernelHeaderOf(NewKernelImage(4096))), 0x40000U);
    EXPECT_EQ(ProgramHeaderAddressOf(KernelHeaderOf(OldKernelImage(3000))), ProgramBaseAddressOld);
    EXPECT_EQ(ProgramHeaderAddressOf(TKernelHeader{}), ProgramBaseAddressOld);
}

// Where a program's file table lies: in front of its files or behind them.
enum class Table { InFront, Behind };

// A program of CodeSize bytes at code address Address, its file table behind the code (on a 4-byte
// boundary), then its files of the sizes given; or (Table::Behind) the files first and the table behind
// the last of them. A correct checksum over the code.
TMemoryStream ProgramWithFiles(std::uint32_t Address, std::size_t CodeSize,
                               const std::vector<std::size_t>& Files, bool Checksummed = true,
                               Table Place = Table::InFront) {
    // Rounds up to a multiple of 4: 1800 and 1892 stay as they are, and 2886 becomes 2888.
    const auto aligned = [](std::size_t At) { return (At + 3) & ~std::size_t{3}; };
    std::size_t table = aligned(CodeSize);
    // In front, the table follows the code directly and the files follow the table. For 1800 code
    // bytes and files of 700 and 386, the table spans 1800..1891 (two 46-byte entries), the files
    // start at 1892 and 2592, and the length is 2978.
    std::size_t length = Place == Table::InFront ? table + Files.size() * CodeFileEntrySize : CodeSize;
    std::vector<std::uint32_t> fileAt;
    for (std::size_t size : Files) {
        length = aligned(length);
        fileAt.push_back(static_cast<std::uint32_t>(length));
        length += size;
    }
    // Behind, the files start at 1800 and 2500 and end at 2886. The table then starts at 2888,
    // giving a length of 2980.
    if (Place == Table::Behind) {
        table = aligned(length);
        length = table + Files.size() * CodeFileEntrySize;
    }
    TMemoryStream image(CountingBytes(length));
    // Each entry gets the bytes "file" at 0, 4 at 32, 0 at 33, the file's absolute code address at
    // 34 and its size at 38. The other entry bytes stay counting bytes.
    for (std::size_t i = 0; i < Files.size(); ++i) {
        const std::size_t entry = table + i * CodeFileEntrySize;
        image.WriteAt(entry, "file", 4);
        image.Bytes()[entry + 32] = 4;
        image.Bytes()[entry + 33] = 0;
        image.WriteU32At(entry + 34, Address + fileAt[i]);
        image.WriteU32At(entry + 38, static_cast<std::uint32_t>(Files[i]));
    }
    TCodeHeader header{};
    // Reading the header from the image first keeps counting bytes in every field not set below.
    ReadCodeHeaderFromStream(image, header);
    header.empty = 0;
    header.magic = ProgramMagic32;
    header.total_size = static_cast<std::int32_t>(CodeSize);
    header.file_adr = static_cast<std::int32_t>(Address + table);
    header.file_count = static_cast<std::uint16_t>(Files.size());
    std::vector<std::uint8_t> raw(sizeof(TCodeHeader));
    HeaderToBytes(header, raw.data());
    // The header must be in the image before the checksum is taken, because total_size at 16 and
    // the header bytes from 16 to 113 lie inside the summed range.
    image.WriteAt(0, raw.data(), raw.size());
    // Without a checksum, the crc is CodeHeaderBlank, which the image test treats as unchecked
    // (see the "without a checksum" case).
    header.crc = Checksummed ? ProgramChecksum(image, ProgramMagic32) : CodeHeaderBlank;
    HeaderToBytes(header, raw.data());
    // The second write stores the crc. It lies at offset 4, outside the summed range, so the
    // checksum stays right.
    image.WriteAt(0, raw.data(), raw.size());
    return image;
}

TEST(ImageTest, ProgramImagesWithTheirFileTable) {
    // The code address the header is tested at. file_adr and the file addresses in the table are
    // absolute and computed from it.
    constexpr std::uint32_t at = 0x40000;
    // 1,800 code bytes, a table of two entries and files of 700 and 386 bytes: 2,978 bytes in all.
    const auto whole = [] { return ProgramWithFiles(at, 1800, {700, 386}); };
    ASSERT_EQ(whole().Size(), 2978U);
    const auto flip = [](std::size_t At) {
        return [At](TMemoryStream& Image) { Image.Bytes()[At] ^= 0x10; };
    };
    const auto cut = [](std::size_t Length) {
        return [Length](TMemoryStream& Image) { Image.SetSize(Length); };
    };
    const auto crcOf = [](const TMemoryStream& Image) { return ShortHeaderOfImage(Image).crc; };
    // Binds the header address, so the same image can be tested as if it lay elsewhere.
    const auto testAt = [](std::uint32_t Address) {
        return [Address](const TMemoryStream& Image) { return TestProgramImage(Image, Address); };
    };
    // On a pass, Unchecked is the image length minus the code size, because the checksum covers
    // only the code. A cut inside the code reports the code size 1800, a cut inside the table
    // reports the table address at+1800, and cuts after the table report the full length 2978 that
    // the table implies.
    ExpectImageTests(
        {
            {"whole", whole, TImageFault::None, 2978 - 1800},
            {"one code byte flipped", [&] { return Changed(whole(), flip(1000)); }, TImageFault::Checksum,
             crcOf(whole())},
            {"cut to 1,000 bytes, inside the code", [&] { return Changed(whole(), cut(1000)); },
             TImageFault::Length, 1800},
            {"cut inside the file table", [&] { return Changed(whole(), cut(1850)); }, TImageFault::FileTable,
             at + 1800},
            {"cut by 100 bytes, inside the last file", [&] { return Changed(whole(), cut(2878)); },
             TImageFault::Length, 2978},
            {"one byte appended", [&] { return Changed(whole(), cut(2979)); }, TImageFault::Length, 2978},
            // The file system behind the code is outside the checksum.
            {"one byte of a file flipped", [&] { return Changed(whole(), flip(2000)); }, TImageFault::None,
             2978 - 1800},
            {"without a checksum, one code byte flipped",
             [&] {
                 // With a blank crc, nothing past the 16-byte short header is checked, so
                 // Unchecked is 2978 - 16 and the flipped code byte passes.
                 return Changed(ProgramWithFiles(at, 1800, {700, 386}, false), flip(1000));
             },
             TImageFault::None, 2978 - 16},
            {"blank header",
             [&] {
                 // Blank empty and magic words pass IsCodeHeaderValid and mark no program as
                 // loaded, and the image test reports them as a header fault.
                 return Changed(whole(), [](TMemoryStream& Image) {
                     TCodeHeaderShort header = ShortHeaderOfImage(Image);
                     header.empty = CodeHeaderBlank;
                     header.magic = CodeHeaderBlank;
                     WriteCodeHeaderShort(Image, header);
                 });
             },
             TImageFault::Header, 0},
            {"shorter than a header", [] { return TMemoryStream(CountingBytes(100)); }, TImageFault::Header,
             0},
            {"code shorter than its header",
             [&] { return Changed(whole(), [](TMemoryStream& Image) { Image.WriteU32At(16, 100); }); },
             TImageFault::Length, 100},
            {"no files, whole", [] { return ProgramWithFiles(at, 1800, {}); }, TImageFault::None, 0},
            {"no files, one byte appended",
             [&] { return Changed(ProgramWithFiles(at, 1800, {}), cut(1801)); }, TImageFault::Length, 1800},
            // A file whose end lies at 2 GB or beyond is left out of the length, as a program read leaves it:
            // such a read ends with the first file.
            {"an entry of almost 2 GB",
             [&] {
                 // Offset 1800+46+38 is the size of the second entry. That file starts at at+2592,
                 // so its end passes 2 GB, and the length stops at the end of the first file,
                 // 2592.
                 return Changed(whole(),
                                [](TMemoryStream& Image) { Image.WriteU32At(1800 + 46 + 38, 0x7FFF0000); });
             },
             TImageFault::Length, 2592},
        },
        testAt(at));
    // Where the image is to lie decides where its file table is.
    ExpectImageTests({{"another header address", whole, TImageFault::FileTable, at + 1800}},
                     testAt(at + 0x1000));
    // file_adr stays at+1800 whatever address is tested. Moved 0x1000 either way, the table falls
    // before the image or past its end, and Expected reports the table address.
    ExpectImageTests({{"a header address below", whole, TImageFault::FileTable, at + 1800}},
                     testAt(at - 0x1000));
    // The file table behind the files: 1,800 code bytes, the files (700 and 386 bytes from 1,800 and
    // 2,500), the table of two entries from 2,888: 2,980 bytes. A read up to the end of the last file
    // (2,886 bytes) leaves the table out.
    const auto behind = [] { return ProgramWithFiles(at, 1800, {700, 386}, true, Table::Behind); };
    // With the table behind the files, cutting at 2886 or 2979 leaves the table incomplete, a
    // file-table fault. One byte beyond 2980 is a length fault.
    ASSERT_EQ(behind().Size(), 2980U);
    ExpectImageTests(
        {
            {"table behind the files, whole", behind, TImageFault::None, 2980 - 1800},
            {"table behind the files, cut at the end of the last file",
             [&] { return Changed(behind(), cut(2886)); }, TImageFault::FileTable, at + 2888},
            {"table behind the files, cut by one byte", [&] { return Changed(behind(), cut(2979)); },
             TImageFault::FileTable, at + 2888},
            {"table behind the files, one byte appended", [&] { return Changed(behind(), cut(2981)); },
             TImageFault::Length, 2980},
            {"table behind the files, one code byte flipped", [&] { return Changed(behind(), flip(1000)); },
             TImageFault::Checksum, crcOf(behind())},
        },
        testAt(at));
    // A file that ends beyond the longest program read: the read took the first 0xE0000 bytes.
    const auto farFile = [&](std::size_t Length) {
        // The first entry's size becomes ProgramLengthCeiling, so its end lies past the ceiling
        // and the expected length is capped at the ceiling.
        TMemoryStream image = ProgramWithFiles(at, 1800, {700});
        image.WriteU32At(1800 + 38, ProgramLengthCeiling);
        // The image is set to the case length. Only the image of ceiling length matches the capped
        // length and passes.
        image.SetSize(Length);
        return image;
    };
    ExpectImageTests(
        {{"a file beyond the ceiling, image of the ceiling", [&] { return farFile(ProgramLengthCeiling); },
          TImageFault::None, ProgramLengthCeiling - 1800},
         {"a file beyond the ceiling, image shorter", [&] { return farFile(2978); }, TImageFault::Length,
          ProgramLengthCeiling}},
        testAt(at));
}

TEST(ImageTest, ProgramLengthWithItsFileSystem) {
    constexpr std::uint32_t at = 0x40000;
    // ProgramLengthWithFiles returns the later of filesEnd and tableEnd, measured from at and
    // capped at ProgramLengthCeiling. A filesEnd of 0 or below at also gives the ceiling. For
    // example, filesEnd at+0x3500 and tableEnd at+0x3600+46 give 0x362E.
    struct Case {
        const char* name;
        std::uint32_t filesEnd;
        std::uint64_t tableEnd;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"table in front of the files", at + 0x3500, at + 0x202E, 0x3500},
        {"table behind the files", at + 0x3500, at + 0x3600 + 46, 0x362E},
        {"table ending where the last file ends", at + 0x3500, at + 0x3500, 0x3500},
        {"table behind the files, ending at the ceiling", at + 0x3500, at + ProgramLengthCeiling,
         ProgramLengthCeiling},
        {"table behind the files, ending beyond the ceiling", at + 0x3500, at + ProgramLengthCeiling + 1,
         ProgramLengthCeiling},
        {"files ending at the ceiling", at + ProgramLengthCeiling, at + 0x202E, ProgramLengthCeiling},
        {"files ending beyond the ceiling", at + ProgramLengthCeiling + 1, at + 0x202E, ProgramLengthCeiling},
        {"files ending below the header", at - 0x100, at + 0x202E, ProgramLengthCeiling},
        {"no file end counted", 0, at + 0x202E, ProgramLengthCeiling},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramLengthWithFiles(at, c.filesEnd, c.tableEnd), c.length) << c.name;
}

TEST(Streams, Comparison) {
    // Two empty streams are equal, while a 3-byte stream and an empty one differ by length alone.
    EXPECT_TRUE(CompareStreams(TMemoryStream(), TMemoryStream()));
    EXPECT_FALSE(CompareStreams(TMemoryStream(std::vector<std::uint8_t>(3)), TMemoryStream()));
    TMemoryStream a(CountingBytes(10000));
    TMemoryStream b = a;
    EXPECT_TRUE(CompareStreams(a, b));
    // Byte 9999 lies in the third 4096-byte chunk, 8192..12287, so the comparison has to reach
    // every chunk to see the change.
    b.Bytes()[9999] ^= 1; // past the first 4096-byte chunk
    EXPECT_FALSE(CompareStreams(a, b));
}

TEST(FlashBlocks, MaskByImageLength) {
    // The mask sets bits 2 up to 2+n, where n is the length divided by 65536. n=0 gives 4, n=1
    // gives 12, n=3 gives 60 and n=5 gives 252. Six or more 64 KB blocks, or any negative length,
    // give 0.
    struct Case {
        std::int32_t length;
        int mask;
    };
    const Case cases[] = {{0, 4},       {65535, 4},      {65536, 12},   {131071, 12},  {131072, 28},
                          {196608, 60}, {262143, 60},    {262144, 124}, {327680, 252}, {393215, 252},
                          {393216, 0},  {0x7FFFFFFF, 0}, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FlashBlockMask(c.length), c.mask) << c.length;
}

// --- DOS date-times ---

TEST(DosDateTime, Text) {
    struct Case {
        std::uint32_t value;
        const char* text;
    };
    // Dates print as YYYY-MM-DD hh:mm:ss. Seconds are kept in 2-second steps, so 59 prints as 58.
    // 2023 and 2100 are not leap years, while 2024 is. Hour 24, minute 60 and a seconds field of
    // 30 (60 s) are rejected, as are 0 and all ones.
    const Case cases[] = {
        {EncodeDosDateTime(2024, 3, 5, 14, 7, 22), "2024-03-05 14:07:22"},
        {EncodeDosDateTime(1980, 1, 1, 0, 0, 0), "1980-01-01 00:00:00"},
        {EncodeDosDateTime(2107, 12, 31, 23, 59, 59), "2107-12-31 23:59:58"},
        {EncodeDosDateTime(2024, 2, 29, 12, 0, 0), "2024-02-29 12:00:00"},
        {0xFFFFFFFFu, "invalid date"},
        {0, "invalid date"},
        {EncodeDosDateTime(2023, 2, 29, 12, 0, 0), "invalid date"},
        {EncodeDosDateTime(2100, 2, 29, 12, 0, 0), "invalid date"},
        {EncodeDosDateTime(2024, 4, 31, 12, 0, 0), "invalid date"},
        {EncodeDosDateTime(2024, 13, 1, 12, 0, 0), "invalid date"},
        {EncodeDosDateTime(2024, 1, 1, 24, 0, 0), "invalid date"},
        {EncodeDosDateTime(2024, 1, 1, 23, 60, 0), "invalid date"},
        {EncodeDosDateTime(2024, 1, 1, 23, 0, 0) | 30u, "invalid date"},
    };
    for (const auto& c : cases) {
        // std::hex prints the packed value in hex on a failure.
        EXPECT_EQ(DosDateTimeToText(c.value), c.text) << std::hex << c.value;
        // IsValidDosDateTime must agree with the text: the value is valid exactly where the text
        // is a date.
        EXPECT_EQ(IsValidDosDateTime(c.value), std::string(c.text) != "invalid date") << std::hex << c.value;
    }
}

TEST(DosDateTime, PackingMatchesTheFieldLayout) {
    // 2009-06-15 10:31:44: date word (29 << 9) | (6 << 5) | 15, time word (10 << 11) | (31 << 5) | 22.
    EXPECT_EQ(EncodeDosDateTime(2009, 6, 15, 10, 31, 44),
              (((29u << 9) | (6u << 5) | 15u) << 16) | ((10u << 11) | (31u << 5) | 22u));
}

} // namespace
} // namespace torvi
