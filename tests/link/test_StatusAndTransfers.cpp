// Status, header and memory transfer operations of the communicator against a scripted peer on loopback:
// the reply rules, the page and block arithmetic of the stream loops, and the guards of the writers.

#include "CommTestPeer.h"
#include "MemoryStream.h"
#include "QuietClock.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uCommunication.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace torvi {
namespace {

using test::Bytes;
using test::TestPeer;

constexpr std::uint32_t PeerNAD = 5;

std::uint16_t U16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The command data of a request frame: behind the command byte, before password value and checksum.
Bytes RequestData(const TestPeer::Request& r) {
    if (r.bytes.size() < 19)
        return {};
    return Bytes(r.bytes.begin() + 15, r.bytes.end() - 4);
}

template <typename THeader>
Bytes HeaderBytes(const THeader& header) {
    Bytes bytes(sizeof(THeader));
    HeaderToBytes(header, bytes.data());
    return bytes;
}

TKernelHeader NewKernelHeader(std::int32_t plcHeadAdr, std::int32_t size = 0x40000) {
    TKernelHeader h{};
    h.magic = KernelMagicNew;
    h.model = 10;
    h.size = size;
    h.plc_head_adr = plcHeadAdr;
    return h;
}

TKernelHeader OldKernelHeader() {
    TKernelHeader h{};
    h.magic = KernelMagicOld;
    h.model = KernelModelOld;
    h.plc_head_adr = 0x7000 | 0x00120000; // length 0x7000 in the low 16 bits
    return h;
}

// One request as the scripted controller saw it: command, 16-bit page or address, count.
struct Seen {
    std::uint8_t command;
    std::uint16_t where;
    std::uint16_t count;
    bool operator==(const Seen&) const = default;
};

// A scripted controller with code and data memory that serves the memory commands, the kernel header
// and the start commands; everything else is acknowledged without data. Individual commands can be
// silenced or refused.
class MemoryPeer {
public:
    explicit MemoryPeer(TestPeer& Peer) : fPeer(Peer), code(0x200000), data(0x10000) {
        for (std::size_t i = 0; i < code.size(); ++i)
            code[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8) * 13) & 0xFF);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>((i * 3 + (i >> 8)) & 0xFF);
        Peer.SetScript([this](const TestPeer::Request& r, std::size_t) {
            auto answers = Answer(r);
            if (twice) {
                const std::size_t n = answers.size();
                for (std::size_t i = 0; i < n; ++i)
                    answers.push_back({answers[i].bytes, 1});
            }
            return answers;
        });
    }

    std::vector<TestPeer::Datagram> Answer(const TestPeer::Request& r) {
        const Bytes d = RequestData(r);
        if (d.size() >= 4)
            seen.push_back({r.command, U16(d, 0), U16(d, 2)});
        else
            seen.push_back({r.command, 0, 0});
        if (unanswered && unanswered(r))
            return {};
        if (silent.count(r.command) != 0 && silentLeft[r.command]-- > 0)
            return {};
        if (refuse.count(r.command) != 0)
            return {Reply(refuse[r.command], {})};
        switch (r.command) {
        case cmdReadCode: {
            Bytes reply;
            const std::size_t base = std::size_t{U16(d, 0)} * 256;
            for (std::size_t i = 0; i < U16(d, 2) - shortReadBy; ++i)
                reply.push_back(code[(base + i) % code.size()]);
            if (changeOnRead)
                for (std::size_t i = 0; i < U16(d, 2); ++i)
                    ++code[(base + i) % code.size()];
            return {Reply(md_ACK, reply)};
        }
        case cmdWriteCode: {
            const std::size_t base = std::size_t{U16(d, 0)} * 256;
            for (std::size_t i = 0; i < U16(d, 2); ++i)
                code[(base + i) % code.size()] = d[4 + i];
            return {Reply(md_ACK, {})};
        }
        case cmdReadData: {
            Bytes reply;
            for (std::size_t i = 0; i < U16(d, 2) - shortReadBy; ++i)
                reply.push_back(data[(U16(d, 0) + i) & 0xFFFF]);
            return {Reply(md_ACK, reply)};
        }
        case cmdWriteData:
            for (std::size_t i = 0; i < U16(d, 2); ++i)
                data[(U16(d, 0) + i) & 0xFFFF] = d[4 + i];
            return {Reply(md_ACK, {})};
        case cmdReadKernelHeader:
            return {Reply(md_ACK, HeaderBytes(kernelHeader))};
        case cmdReadLoaderHeader:
            return {Reply(md_ACK, HeaderBytes(loaderHeader))};
        default:
            return {Reply(md_ACK, {})};
        }
    }

    TestPeer::Datagram Reply(std::uint8_t direction, const Bytes& payload) {
        // While the loader runs the controller answers as its serial number; the frame's sender does not
        // matter to the communicator.
        return {test::ReplyFrame(fPeer.NAD(), ABusHostNAD, direction, mt_COMMAND, payload)};
    }

    std::vector<Seen> SeenOf(std::uint8_t command) const {
        std::vector<Seen> result;
        for (const auto& s : seen)
            if (s.command == command)
                result.push_back(s);
        return result;
    }
    std::vector<std::uint8_t> Commands() const {
        std::vector<std::uint8_t> result;
        for (const auto& s : seen)
            result.push_back(s.command);
        return result;
    }
    // The command answers nothing, Count times.
    void Silence(std::uint8_t command, int count = 1000000) {
        silent.insert(command);
        silentLeft[command] = count;
    }

    TestPeer& fPeer;
    Bytes code;
    Bytes data;
    TKernelHeader kernelHeader = NewKernelHeader(0x40000);
    TLoaderHeader loaderHeader{};
    std::vector<Seen> seen;
    std::set<std::uint8_t> silent;
    std::map<std::uint8_t, int> silentLeft;
    // Requests for which this holds are seen but not answered (asked once per request, after it is seen).
    std::function<bool(const TestPeer::Request&)> unanswered;
    std::map<std::uint8_t, std::uint8_t> refuse;
    // Code and data reads answer this many bytes fewer than asked.
    std::size_t shortReadBy = 0;
    // Every answer goes out once more, one serve call later.
    bool twice = false;
    // Code memory changes where it was read, after each read.
    bool changeOnRead = false;
};

class CommWithPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // Reply times count quiet milliseconds (QuietClock.h): an answer under way is never missed.
        comm.SetTickCounter(test::QuietClock().Counter());
        ASSERT_TRUE(comm.Open("lo"));
        comm.SetTorviNAD(PeerNAD);
        comm.SetTorviIP(peer.IP());
        comm.SetWaitTime(300);
        comm.SetNoRetires(0);
        comm.SetMessagePump([this] { peer.Serve(); });
    }

    // Every request answered with md_ACK and Payload.
    void AnswerAll(const Bytes& payload) { peer.AnswerWith(payload); }

    TestPeer peer{"127.0.0.2", PeerNAD};
    TCommunicator comm;
};

// --- status and headers ---

TEST_F(CommWithPeer, ReadStatusReplyRules) {
    struct Case {
        const char* name;
        Bytes reply;
        bool result;
        TSysStatus sys;
        TStateStatus plc;
    };
    const Case cases[] = {
        {"kernel, run", {1, 2}, true, ssKernel, psRun},
        {"loader, no program, more bytes", {0, 3, 9, 9}, true, ssLoader, psNoValidProgram},
        {"one byte changes nothing", {1}, false, ssNone, psNone},
        {"bad system byte, program state kept", {3, 2}, false, ssNone, psRun},
        {"bad program byte, system kept", {1, 6}, false, ssKernel, psNone},
        {"both bad", {200, 200}, false, ssNone, psNone},
    };
    for (const auto& c : cases) {
        AnswerAll(c.reply);
        TSysStatus sys = ssNone;
        TStateStatus plc = psNone;
        EXPECT_EQ(comm.ReadStatus(sys, plc), c.result) << c.name;
        EXPECT_EQ(sys, c.sys) << c.name;
        EXPECT_EQ(plc, c.plc) << c.name;
        EXPECT_EQ(comm.LastErrorCode(), ecNone) << c.name;
    }
}

TEST_F(CommWithPeer, CheckIfTorviIsRunning) {
    const std::tuple<Bytes, bool> cases[] = {
        {{1, 2}, true}, {{0, 2}, false}, {{1, 0}, false}, {{1}, false}, {{1, 7}, false}};
    for (const auto& [reply, running] : cases) {
        AnswerAll(reply);
        EXPECT_EQ(comm.CheckIfTorviIsRunning(), running) << int(reply[0]);
    }
}

TEST_F(CommWithPeer, LoaderHeaderNeedsEighteenBytes) {
    Bytes reply(24);
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<std::uint8_t>(0x30 + i);

    AnswerAll(Bytes(reply.begin(), reply.begin() + 18));
    TLoaderHeader header;
    std::memset(&header, 0xEE, sizeof header);
    ASSERT_TRUE(comm.ReadLoaderHeader(header));
    Bytes got = HeaderBytes(header);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], i < 18 ? reply[i] : 0) << i;

    AnswerAll(Bytes(reply.begin(), reply.begin() + 17));
    std::memset(&header, 0xEE, sizeof header);
    EXPECT_FALSE(comm.ReadLoaderHeader(header));
    EXPECT_EQ(comm.LastErrorCode(), ecNone);
    EXPECT_EQ(HeaderBytes(header), Bytes(24, 0xEE));

    AnswerAll(reply);
    ASSERT_TRUE(comm.ReadLoaderHeader(header));
    EXPECT_EQ(header.serial, static_cast<std::int32_t>(0x3F3E3D3C));
}

TEST_F(CommWithPeer, KernelHeaderQueries) {
    struct Case {
        const char* name;
        TKernelHeader header;
        bool readOk;
        bool torvi3;
        int plcHeaderAddr;
    };
    const Case cases[] = {
        {"newer generation", NewKernelHeader(0x50000), true, true, 0x50000},
        {"newer generation with size 0", NewKernelHeader(0x50000, 0), false, true, 0x50000},
        {"older generation", OldKernelHeader(), true, false, 0x20000},
        {"model 9",
         [] {
             auto h = NewKernelHeader(0x50000);
             h.model = 9;
             return h;
         }(),
         false, false, 0x20000},
    };
    for (const auto& c : cases) {
        AnswerAll(HeaderBytes(c.header));
        std::unique_ptr<TKernelHeader> header;
        EXPECT_EQ(comm.ReadKernelHeader(header), c.readOk) << c.name;
        EXPECT_EQ(header != nullptr, c.readOk) << c.name;
        if (header) {
            EXPECT_EQ(std::memcmp(header.get(), &c.header, sizeof(TKernelHeader)), 0) << c.name;
        }
        EXPECT_EQ(comm.LastErrorCode(), ecNone) << c.name;
        EXPECT_EQ(comm.IsTorvi3(), c.torvi3) << c.name;
        EXPECT_EQ(comm.GetPlcHeaderAddr(), c.plcHeaderAddr) << c.name;
    }
}

TEST_F(CommWithPeer, KernelHeaderFailures) {
    // A refusal keeps its code; no answer gives the time-out and address 0.
    peer.AnswerWith({}, md_NOKERN);
    std::unique_ptr<TKernelHeader> header;
    EXPECT_FALSE(comm.ReadKernelHeader(header));
    EXPECT_EQ(comm.LastErrorCode(), ecNoKernel);
    EXPECT_EQ(header, nullptr);

    comm.SetWaitTime(30);
    peer.Silent();
    EXPECT_EQ(comm.GetPlcHeaderAddr(), 0);
    EXPECT_EQ(comm.LastErrorCode(), ecTimeout);
    EXPECT_FALSE(comm.IsTorvi3());
}

TEST_F(CommWithPeer, IsTorvi3AsksTheGivenNAD) {
    AnswerAll(HeaderBytes(NewKernelHeader(0x50000)));
    comm.SetTorviIP(peer.IP());
    EXPECT_TRUE(comm.IsTorvi3(77));
    ASSERT_EQ(peer.requests.size(), 1u);
    EXPECT_EQ(peer.requests[0].receiverNAD, 77u);
    EXPECT_EQ(peer.requests[0].command, cmdReadKernelHeader);
    EXPECT_EQ(comm.TorviNAD(), static_cast<int>(PeerNAD));
    EXPECT_EQ(comm.TorviIP(), peer.IP());
}

TEST_F(CommWithPeer, FlashInitAndDataInitRequests) {
    AnswerAll({});
    EXPECT_TRUE(comm.FlashInit(0x7C, 1));
    EXPECT_TRUE(comm.DataInit());
    ASSERT_EQ(peer.requests.size(), 2u);
    EXPECT_EQ(peer.requests[0].command, cmdFlashInit);
    EXPECT_EQ(RequestData(peer.requests[0]), (Bytes{0x7C, 1}));
    EXPECT_EQ(peer.requests[1].command, cmdDataInit);
    EXPECT_EQ(RequestData(peer.requests[1]), Bytes{});

    peer.AnswerWith({}, md_BADFLASH);
    EXPECT_FALSE(comm.FlashInit(4, 1));
    EXPECT_EQ(comm.LastErrorCode(), ecBadFlash);
}

TEST_F(CommWithPeer, IexMessages) {
    std::vector<std::uint8_t> buffer(1022, 0);
    buffer[0] = 0xA1;
    buffer[1] = 0xB2;
    buffer[2] = 0xC3;

    // The length word and that many bytes go out; the reply's length and bytes come back.
    AnswerAll({4, 0, 9, 8, 7, 6});
    int length = 3;
    ASSERT_TRUE(comm.IEX_Messages(length, buffer));
    EXPECT_EQ(RequestData(peer.requests.back()), (Bytes{3, 0, 0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), (Bytes{9, 8, 7, 6, 0}));

    struct Case {
        const char* name;
        Bytes reply;
        int lengthAfter;
    };
    const Case refused[] = {
        {"two bytes only", {1, 0}, 1},
        {"length beyond the reply", {5, 0, 1, 2, 3, 4}, 5},
        {"length one beyond the reply", {3, 0, 1, 2}, 3},
    };
    for (const auto& c : refused) {
        AnswerAll(c.reply);
        std::vector<std::uint8_t> b(1022, 0x55);
        length = 1;
        EXPECT_FALSE(comm.IEX_Messages(length, b)) << c.name;
        EXPECT_EQ(length, c.lengthAfter) << c.name;
        EXPECT_EQ(b, std::vector<std::uint8_t>(1022, 0x55)) << c.name;
    }

    // Lengths that do not fit the request or the caller's buffer are refused before anything is sent.
    const std::size_t sent = peer.requests.size();
    std::vector<std::uint8_t> small(8, 0);
    for (int bad : {-1, 9, 1020}) {
        length = bad;
        EXPECT_FALSE(comm.IEX_Messages(length, small)) << bad;
    }
    EXPECT_EQ(peer.requests.size(), sent);

    // A reply that claims more bytes than the caller's buffer holds does not overflow it.
    Bytes big(2 + 100, 0x11);
    big[0] = 100;
    big[1] = 0;
    AnswerAll(big);
    length = 2;
    EXPECT_FALSE(comm.IEX_Messages(length, small));
}

// A code header of a loaded program at the scripted controller's program header address.
void PutProgramHeader(MemoryPeer& m, std::uint32_t address, std::int32_t totalSize, std::int32_t fileAdr = 0,
                      std::uint16_t fileCount = 0, std::int32_t transferDate = 0x5A5A1234) {
    TCodeHeader h{};
    h.empty = 0;
    h.magic = ProgramMagic32;
    h.crc = 0xFFFF;
    h.transfer_date = transferDate;
    h.total_size = totalSize;
    h.file_adr = fileAdr;
    h.file_count = fileCount;
    HeaderToBytes(h, m.code.data() + address);
}

void PutFileEntry(MemoryPeer& m, std::uint32_t table, std::size_t index, const std::string& name,
                  std::int32_t address, std::int32_t size) {
    std::uint8_t* e = m.code.data() + table + index * 46;
    std::memset(e, 0, 46);
    std::memcpy(e, name.data(), name.size());
    e[32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(e + 34, &address, 4);
    std::memcpy(e + 38, &size, 4);
}

TEST_F(CommWithPeer, CodeHeaderReadsStraddlingAPage) {
    MemoryPeer m(peer);
    m.kernelHeader = NewKernelHeader(0x400C0); // the 114 bytes touch two pages
    PutProgramHeader(m, 0x400C0, 0x1234);
    std::unique_ptr<TCodeHeader> header;
    ASSERT_TRUE(comm.ReadCodeHeader(header));
    EXPECT_EQ(header->total_size, 0x1234);
    EXPECT_EQ(m.SeenOf(cmdReadCode),
              (std::vector<Seen>{{cmdReadCode, 0x400, 256}, {cmdReadCode, 0x401, 0x32}}));

    std::unique_ptr<TCodeHeaderShort> shortHeader;
    ASSERT_TRUE(comm.ReadCodeHeaderShort(shortHeader));
    EXPECT_EQ(shortHeader->magic, ProgramMagic32);
}

TEST_F(CommWithPeer, CodeHeaderIsNotReadFromAddressZeroWhenTheAddressIsUnknown) {
    MemoryPeer m(peer);
    PutProgramHeader(m, 0, 0x1234); // something that looks like a program at address 0
    m.Silence(cmdReadKernelHeader);
    comm.SetWaitTime(30);
    std::unique_ptr<TCodeHeader> header;
    EXPECT_FALSE(comm.ReadCodeHeader(header));
    EXPECT_EQ(comm.LastErrorCode(), ecTimeout);
    EXPECT_EQ(header, nullptr);
    EXPECT_TRUE(m.SeenOf(cmdReadCode).empty());
    EXPECT_FALSE(comm.CheckCode());
    EXPECT_EQ(comm.LastErrorCode(), ecTimeout);
}

TEST_F(CommWithPeer, CheckCodeAndTransferDate) {
    MemoryPeer m(peer);
    PutProgramHeader(m, 0x40000, 0x1000, 0, 0, 0x4C215A20);
    EXPECT_TRUE(comm.CheckCode());
    EXPECT_EQ(comm.TransferDate(), 0);
    EXPECT_FALSE(comm.CheckDateNotChanged());
    EXPECT_EQ(comm.TransferDate(), 0x4C215A20);
    EXPECT_TRUE(comm.CheckDateNotChanged());

    // A blank header: no program; the date stays and the error code is left alone.
    std::memset(m.code.data() + 0x40000, 0xFF, 16);
    EXPECT_FALSE(comm.CheckCode());
    EXPECT_EQ(comm.LastErrorCode(), ecNoProgram);
    EXPECT_FALSE(comm.CheckDateNotChanged());
    EXPECT_EQ(comm.LastErrorCode(), ecNone);
    EXPECT_EQ(comm.TransferDate(), 0x4C215A20);
}

// --- page and block arithmetic ---

// Records the progress handler's calls. The wait repeats the last report on every pass, so the steps of a
// loop are the distinct reports in a row (without the (0, 0) of a wait before the first step).
struct ProgressLog {
    using Report = std::pair<std::uint32_t, std::uint32_t>;
    std::vector<Report> calls;
    // Cancel once the progress reaches this value.
    std::uint32_t cancelAt = 0xFFFFFFFF;
    TCommProgressEvent Event() {
        return [this](std::uint32_t progress, std::uint32_t total, bool& cancel) {
            calls.emplace_back(progress, total);
            if (progress >= cancelAt)
                cancel = true;
        };
    }
    std::vector<Report> Steps() const {
        std::vector<Report> steps;
        for (const auto& c : calls)
            if (c != Report{0, 0} && (steps.empty() || steps.back() != c))
                steps.push_back(c);
        return steps;
    }
};

TEST_F(CommWithPeer, ReadCodeToStreamPages) {
    struct Case {
        const char* name;
        std::int32_t address;
        std::int32_t size;
        std::vector<Seen> requests;
        std::size_t progressSteps;
    };
    const Case cases[] = {
        {"unaligned start", 0x10010, 0x100, {{cmdReadCode, 0x100, 256}, {cmdReadCode, 0x101, 16}}, 2},
        {"aligned, zero-length last page",
         0x10000,
         0x200,
         {{cmdReadCode, 0x100, 256}, {cmdReadCode, 0x101, 256}},
         3},
        {"inside one page", 0x20005, 10, {{cmdReadCode, 0x200, 15}}, 1},
    };
    for (const auto& c : cases) {
        MemoryPeer m(peer);
        ProgressLog progress;
        comm.SetOnProgress(progress.Event());
        TMemoryStream stream(Bytes(7, 0xEE)); // cleared first
        stream.Seek(5);
        ASSERT_TRUE(comm.ReadCodeToStream(c.address, c.size, &stream)) << c.name;
        EXPECT_EQ(m.SeenOf(cmdReadCode), c.requests) << c.name;
        EXPECT_EQ(stream.Bytes(), Bytes(m.code.begin() + c.address, m.code.begin() + c.address + c.size))
            << c.name;
        EXPECT_EQ(stream.Position(), 0u) << c.name;
        const auto steps = progress.Steps();
        ASSERT_EQ(steps.size(), c.progressSteps) << c.name;
        EXPECT_EQ(steps.back(),
                  std::make_pair(static_cast<std::uint32_t>(c.size), static_cast<std::uint32_t>(c.size)))
            << c.name;
    }

    // Nothing to read: no request, one progress report of the empty total.
    MemoryPeer m(peer);
    ProgressLog progress;
    comm.SetOnProgress(progress.Event());
    TMemoryStream stream;
    ASSERT_TRUE(comm.ReadCodeToStream(0x20000, 0, &stream));
    EXPECT_TRUE(m.seen.empty());
    EXPECT_EQ(progress.calls, (std::vector<ProgressLog::Report>{{0, 0}}));
    EXPECT_FALSE(comm.ReadCodeToStream(0, 10, nullptr));
}

TEST_F(CommWithPeer, ReadCodeToStreamFailures) {
    MemoryPeer m(peer);
    comm.SetWaitTime(30);

    // A reply shorter than asked: failure without error code, and the pages read before it stay.
    m.shortReadBy = 1;
    TMemoryStream stream;
    EXPECT_FALSE(comm.ReadCodeToStream(0x10000, 600, &stream));
    EXPECT_EQ(comm.LastErrorCode(), ecNone);

    // A page that is not answered ends the loop with the time-out and the pages before it.
    m.shortReadBy = 0;
    m.seen.clear();
    ProgressLog progress;
    comm.SetOnProgress(progress.Event());
    m.unanswered = [&m](const TestPeer::Request& r) {
        return r.command == cmdReadCode && m.SeenOf(cmdReadCode).size() == 3;
    };
    EXPECT_FALSE(comm.ReadCodeToStream(0x10000, 1000, &stream));
    EXPECT_EQ(comm.LastErrorCode(), ecTimeout);
    EXPECT_EQ(stream.Bytes(), Bytes(m.code.begin() + 0x10000, m.code.begin() + 0x10200));
    EXPECT_EQ(progress.Steps(), (std::vector<ProgressLog::Report>{{250, 1000}, {500, 1000}}));

    // Sizes no code address reaches are refused before anything is sent.
    m.seen.clear();
    EXPECT_FALSE(comm.ReadCodeToStream(0x10000, 0x7FFFFFFF, &stream));
    EXPECT_FALSE(comm.ReadCodeToStream(0x10000, -1, &stream));
    EXPECT_FALSE(comm.ReadCodeToStream(-256, 10, &stream));
    EXPECT_TRUE(m.seen.empty());
}

// With a fixed local port a second answer to each request reaches the next request first. The reads
// confirm what they took with requests of other lengths and still deliver the memory byte for byte.
TEST_F(CommWithPeer, FixedPortReadsConfirmAnswersThatCameTwice) {
    MemoryPeer m(peer);
    comm.SetPort(47001);
    comm.BindEthernetAdapter();
    m.twice = true;

    TMemoryStream stream;
    ASSERT_TRUE(comm.ReadCodeToStream(0x10000, 0x1000, &stream));
    EXPECT_EQ(stream.Bytes(), Bytes(m.code.begin() + 0x10000, m.code.begin() + 0x11000));
    TMemoryStream data;
    ASSERT_TRUE(comm.ReadDataToStream(0x2000, 1500, &data));
    EXPECT_EQ(data.Bytes(), Bytes(m.data.begin() + 0x2000, m.data.begin() + 0x2000 + 1500));
    // The confirmations asked for other lengths than whole pages and blocks.
    const auto shortReads = [&m](std::uint8_t command, std::uint16_t whole) {
        const auto reads = m.SeenOf(command);
        return std::count_if(reads.begin(), reads.end(), [whole](const Seen& s) { return s.count != whole; });
    };
    EXPECT_GT(shortReads(cmdReadCode, 256), 0);
    EXPECT_GT(shortReads(cmdReadData, 500), 0);

    // With a free local port every request has a socket of its own: no confirmation is needed.
    comm.SetPort(0);
    comm.BindEthernetAdapter();
    m.seen.clear();
    ASSERT_TRUE(comm.ReadCodeToStream(0x10000, 0x1000, &stream));
    EXPECT_EQ(stream.Bytes(), Bytes(m.code.begin() + 0x10000, m.code.begin() + 0x11000));
    EXPECT_EQ(shortReads(cmdReadCode, 256), 0);
}

// A controller whose memory changes under every read while its answers come twice: what the reads take
// cannot be matched, and they say so instead of returning some of it.
TEST_F(CommWithPeer, FixedPortReadsThatCannotBeMatchedFail) {
    MemoryPeer m(peer);
    comm.SetPort(47001);
    comm.BindEthernetAdapter();
    m.twice = true;
    m.changeOnRead = true;
    TMemoryStream stream;
    EXPECT_FALSE(comm.ReadCodeToStream(0x10000, 0x1000, &stream));
    EXPECT_EQ(comm.LastErrorCode(), ecUnmatchedAnswers);
}

// An answer that breaks a reply rule (one byte fewer than asked, a status of one byte, a loader header of
// 17 bytes) fails the read at once without an error code, over a free local port as over a fixed one and
// in direct connection: the one answer there is belongs to the one request there is. With a fixed port
// an implausible status or header is asked once more, and that answer confirmed, before it is believed.
TEST(ReplyRulesOnEveryPort, AnAnswerThatBreaksARuleFailsAtOnce) {
    enum class Port { Free, Fixed, Direct };
    struct Case {
        const char* name;
        std::uint8_t command;
        std::size_t fixedPortRequests;
        std::function<bool(TCommunicator&)> read;
    };
    const Case cases[] = {
        {"code page one byte short", cmdReadCode, 1,
         [](TCommunicator& comm) {
             TMemoryStream stream;
             return comm.ReadCodeToStream(0x10000, 256, &stream);
         }},
        {"data block one byte short", cmdReadData, 1,
         [](TCommunicator& comm) {
             TMemoryStream stream;
             return comm.ReadDataToStream(0x100, 500, &stream);
         }},
        {"status of one byte", cmdReadStatus, 3,
         [](TCommunicator& comm) {
             TSysStatus sys = ssNone;
             TStateStatus plc = psNone;
             const bool ok = comm.ReadStatus(sys, plc);
             return ok || sys != ssNone || plc != psNone;
         }},
        {"loader header of 17 bytes", cmdReadLoaderHeader, 3,
         [](TCommunicator& comm) {
             TLoaderHeader header{};
             return comm.ReadLoaderHeader(header);
         }},
    };
    for (const Port port : {Port::Free, Port::Fixed, Port::Direct}) {
        TestPeer peer("127.0.0.2", PeerNAD, true);
        MemoryPeer m(peer);
        m.shortReadBy = 1;
        TCommunicator comm;
        // Reply times count quiet milliseconds (QuietClock.h): no request is repeated for an answer that
        // is on its way, so the requests counted are those the reads make.
        comm.SetTickCounter(test::QuietClock().Counter());
        ASSERT_TRUE(comm.Open("lo"));
        comm.Socket().SetLimitedBroadcastAddress("127.255.255.255");
        comm.SetTorviNAD(PeerNAD);
        comm.SetTorviIP(peer.IP());
        comm.SetWaitTime(300);
        comm.SetNoRetires(3);
        comm.SetMessagePump([&peer] { peer.Serve(); });
        if (port == Port::Fixed) {
            comm.SetPort(47004);
            comm.BindEthernetAdapter();
        } else if (port == Port::Direct) {
            comm.SetDirectConnection(true);
        }
        const char* portName = port == Port::Free    ? "free port"
                               : port == Port::Fixed ? "fixed port"
                                                     : "direct";
        for (const Case& c : cases) {
            // The status and the loader header answer short: a status of one byte, 17 header bytes.
            peer.SetScript([&m](const TestPeer::Request& r, std::size_t) {
                auto answers = m.Answer(r);
                if (r.command == cmdReadStatus)
                    answers = {m.Reply(md_ACK, {1})};
                else if (r.command == cmdReadLoaderHeader)
                    answers = {m.Reply(md_ACK, Bytes(17, 0x21))};
                return answers;
            });
            m.seen.clear();
            EXPECT_FALSE(c.read(comm)) << c.name << ", " << portName;
            EXPECT_EQ(comm.LastErrorCode(), ecNone) << c.name << ", " << portName;
            EXPECT_EQ(m.SeenOf(c.command).size(), port == Port::Free ? 1u : c.fixedPortRequests)
                << c.name << ", " << portName;
        }
    }
}

TEST_F(CommWithPeer, SendCodeStreamPages) {
    MemoryPeer m(peer);
    Bytes image(300);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(0xC0 ^ i);
    ProgressLog progress;
    comm.SetOnProgress(progress.Event());
    TMemoryStream stream(image);
    stream.Seek(200); // the whole stream goes out whatever its position
    // 128 bytes past the start of a page: written from the start of that page.
    ASSERT_TRUE(comm.SendCodeStream(0x30080, stream));
    EXPECT_EQ(m.SeenOf(cmdWriteCode),
              (std::vector<Seen>{{cmdWriteCode, 0x300, 256}, {cmdWriteCode, 0x301, 44}}));
    EXPECT_EQ(Bytes(m.code.begin() + 0x30000, m.code.begin() + 0x30000 + 300), image);
    EXPECT_EQ(progress.Steps(), (std::vector<ProgressLog::Report>{{150, 300}, {300, 300}}));

    m.seen.clear();
    EXPECT_TRUE(comm.SendCodeStream(0x30000, TMemoryStream()));
    EXPECT_TRUE(m.seen.empty());
}

TEST_F(CommWithPeer, DataStreamBlocks) {
    struct Case {
        const char* name;
        std::uint32_t address;
        std::size_t size;
        std::vector<Seen> requests;
    };
    const Case cases[] = {
        {"two full blocks", 0x100, 1000, {{cmdWriteData, 0x100, 500}, {cmdWriteData, 0x100 + 500, 500}}},
        {"last block of one byte",
         0x100,
         1001,
         {{cmdWriteData, 0x100, 500}, {cmdWriteData, 0x100 + 500, 500}, {cmdWriteData, 0x100 + 1000, 1}}},
        {"address wraps", 65400, 600, {{cmdWriteData, 65400, 500}, {cmdWriteData, 364, 100}}},
    };
    for (const auto& c : cases) {
        MemoryPeer m(peer);
        Bytes values(c.size);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<std::uint8_t>(0x5C + i * 11);
        ASSERT_TRUE(comm.SendDataStream(c.address, TMemoryStream(values))) << c.name;
        EXPECT_EQ(m.SeenOf(cmdWriteData), c.requests) << c.name;

        // Read back through the reading loop: the same blocks, the same bytes.
        TMemoryStream back;
        ASSERT_TRUE(comm.ReadDataToStream(static_cast<std::int32_t>(c.address),
                                          static_cast<std::int32_t>(c.size), &back))
            << c.name;
        std::vector<Seen> reads;
        for (auto s : c.requests)
            reads.push_back({cmdReadData, s.where, s.count});
        EXPECT_EQ(m.SeenOf(cmdReadData), reads) << c.name;
        EXPECT_EQ(back.Bytes(), values) << c.name;
        EXPECT_EQ(back.Position(), 0u) << c.name;
    }
}

TEST_F(CommWithPeer, CancelEndsTheLoopBeforeTheNextPage) {
    MemoryPeer m(peer);
    ProgressLog progress;
    progress.cancelAt = 512; // after the second of ten pages
    comm.SetOnProgress(progress.Event());
    TMemoryStream stream;
    EXPECT_FALSE(comm.ReadCodeToStream(0x10000, 256 * 10 - 1, &stream));
    EXPECT_EQ(m.SeenOf(cmdReadCode).size(), 2u);

    m.seen.clear();
    progress.calls.clear();
    EXPECT_FALSE(comm.SendCodeStream(0x30000, TMemoryStream(Bytes(256 * 10, 1))));
    EXPECT_EQ(m.SeenOf(cmdWriteCode).size(), 2u);

    // Progress values are zero again after every loop: a later check repeats (0, 0).
    progress.calls.clear();
    progress.cancelAt = 0xFFFFFFFF;
    bool cancel = false;
    test::CommTestAccess::CheckCancel(comm, cancel);
    ASSERT_EQ(progress.calls.size(), 1u);
    EXPECT_EQ(progress.calls[0], std::make_pair(0u, 0u));
}

// --- kernel and program reads ---

TEST_F(CommWithPeer, ProgramSizeWithFileSystem) {
    struct Case {
        const char* name;
        std::int32_t fileAddress;
        std::int32_t fileSize;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"file behind the code", 0x40000 + 0x3000, 0x500, 0x3500},
        {"file below the header address", 0x30000, 0x100, 0xE0000},
        {"end beyond the ceiling", 0x40000 + 0xE0000, 0x10, 0xE0000},
        {"end with the top bit set is ignored", 0x7FFFFFF0, 0x100, 0xE0000},
    };
    for (const auto& c : cases) {
        MemoryPeer m(peer);
        PutProgramHeader(m, 0x40000, 0x2000, 0x42000, 1);
        PutFileEntry(m, 0x42000, 0, "alc.zip", c.fileAddress, c.fileSize);
        EXPECT_EQ(comm.GetTotalProgSizeIncludingFileSystem(), c.expected) << c.name;
    }

    // Entries are counted without the name and size tests: a nameless entry still extends the end.
    MemoryPeer m(peer);
    PutProgramHeader(m, 0x40000, 0x2000, 0x42000, 2);
    PutFileEntry(m, 0x42000, 0, "alc.zip", 0x42100, 0x100);
    PutFileEntry(m, 0x42000, 1, "", 0x44000, 0x10);
    EXPECT_EQ(comm.GetTotalProgSizeIncludingFileSystem(), 0x4010u);

    // No file table: the code size.
    PutProgramHeader(m, 0x40000, 0x2000, 0x42000, 0);
    EXPECT_EQ(comm.GetTotalProgSizeIncludingFileSystem(), 0x2000u);

    // A file table behind the files belongs to the file system as much as they do.
    struct TableCase {
        const char* name;
        std::int32_t table;
        std::uint32_t expected;
    };
    const TableCase tableCases[] = {
        {"table behind the files", 0x43000, 0x302E},
        {"table right behind the last file", 0x42500, 0x252E},
        {"table ending beyond the ceiling", 0x40000 + 0xE0000 - 20, 0xE0000},
    };
    for (const auto& c : tableCases) {
        MemoryPeer t(peer);
        PutProgramHeader(t, 0x40000, 0x2000, c.table, 1);
        PutFileEntry(t, static_cast<std::uint32_t>(c.table), 0, "alc.zip", 0x42000, 0x500);
        EXPECT_EQ(comm.GetTotalProgSizeIncludingFileSystem(), c.expected) << c.name;
    }
}

TEST_F(CommWithPeer, ReadProgramTakesAFileTableBehindTheFiles) {
    MemoryPeer m(peer);
    PutProgramHeader(m, 0x40000, 0x2000, 0x42800, 2);
    PutFileEntry(m, 0x42800, 0, "alc.zip", 0x42000, 0x345);
    PutFileEntry(m, 0x42800, 1, "notes.txt", 0x42348, 0x123);
    TMemoryStream image;
    ASSERT_TRUE(comm.ReadProgram(image, true));
    EXPECT_EQ(image.Bytes(), Bytes(m.code.begin() + 0x40000, m.code.begin() + 0x42800 + 92));
    EXPECT_TRUE(TestProgramImage(image, 0x40000).Passed());
}

TEST_F(CommWithPeer, ReadProgramWithAndWithoutFileSystem) {
    MemoryPeer m(peer);
    PutProgramHeader(m, 0x40000, 0x2000, 0x42000, 1);
    PutFileEntry(m, 0x42000, 0, "alc.zip", 0x42100, 0x345);
    TMemoryStream image;
    ASSERT_TRUE(comm.ReadProgram(image, true));
    EXPECT_EQ(image.Bytes(), Bytes(m.code.begin() + 0x40000, m.code.begin() + 0x42445));
    ASSERT_TRUE(comm.ReadProgram(image, false));
    EXPECT_EQ(image.Bytes(), Bytes(m.code.begin() + 0x40000, m.code.begin() + 0x42000));

    std::memset(m.code.data() + 0x40000, 0xFF, 16);
    EXPECT_FALSE(comm.ReadProgram(image, true));
    EXPECT_EQ(comm.LastErrorCode(), ecNoProgram);
}

TEST_F(CommWithPeer, ReadProgramFailsWhenTheFileTableCannotBeRead) {
    // A program read without its file system would be an incomplete backup reported as complete.
    MemoryPeer m(peer);
    PutProgramHeader(m, 0x40000, 0x2000, 0x42000, 1);
    PutFileEntry(m, 0x42000, 0, "alc.zip", 0x42100, 0x345);
    comm.SetWaitTime(30);
    m.unanswered = [](const TestPeer::Request& r) {
        return r.command == cmdReadCode && U16(RequestData(r), 0) == 0x420;
    };
    TMemoryStream image;
    EXPECT_FALSE(comm.ReadProgram(image, true));
    EXPECT_EQ(comm.LastErrorCode(), ecTimeout);
    // The public size query falls back to the code size.
    EXPECT_EQ(comm.GetTotalProgSizeIncludingFileSystem(), 0x2000u);
}

TEST_F(CommWithPeer, ReadKernelSizeByGeneration) {
    MemoryPeer m(peer);
    m.kernelHeader = NewKernelHeader(0x50000, 0x9000);
    TMemoryStream image;
    ASSERT_TRUE(comm.ReadKernel(image));
    EXPECT_EQ(image.Bytes(), Bytes(m.code.begin() + 0x10000, m.code.begin() + 0x19000));

    m.kernelHeader = OldKernelHeader();
    ASSERT_TRUE(comm.ReadKernel(image));
    EXPECT_EQ(image.Bytes(), Bytes(m.code.begin() + 0x10000, m.code.begin() + 0x17000));

    // An acknowledged header that fails the rules: no kernel.
    m.kernelHeader = NewKernelHeader(0x50000, 0);
    EXPECT_FALSE(comm.ReadKernel(image));
    EXPECT_EQ(comm.LastErrorCode(), ecNoKernel);
    EXPECT_EQ(image.Size(), 0u);

    // A header naming a kernel longer than the code memory its page numbers reach (16 MB - 64 KB), or a
    // negative length: no kernel, and no page read that would wrap round onto the loader.
    for (const std::int32_t size : {static_cast<std::int32_t>(KernelImageMaxSize + 1), 0x1000000, -4096}) {
        m.kernelHeader = NewKernelHeader(0x50000, size);
        m.seen.clear();
        EXPECT_FALSE(comm.ReadKernel(image)) << size;
        EXPECT_EQ(comm.LastErrorCode(), ecNoKernel) << size;
        EXPECT_EQ(image.Size(), 0u) << size;
        EXPECT_TRUE(m.SeenOf(cmdReadCode).empty()) << size;
    }

    // A refusal keeps its own code.
    m.refuse[cmdReadKernelHeader] = md_NOTREADY;
    EXPECT_FALSE(comm.ReadKernel(image));
    EXPECT_EQ(comm.LastErrorCode(), ecNotReady);
}

// --- kernel and program writes ---

TEST_F(CommWithPeer, WriteKernelAddressesTheLoaderSerial) {
    MemoryPeer m(peer);
    m.loaderHeader.serial = 800123;
    Bytes kernel(600);
    for (std::size_t i = 0; i < kernel.size(); ++i)
        kernel[i] = static_cast<std::uint8_t>(i ^ 0x3C);
    comm.SetWaitTime(250);
    comm.SetNoRetires(2);
    std::vector<std::tuple<std::uint8_t, std::uint32_t, int, int>> sent; // command, NAD, wait, retries
    peer.SetScript([&](const TestPeer::Request& r, std::size_t) {
        sent.emplace_back(r.command, r.receiverNAD, comm.WaitTime(), comm.NoRetires());
        return m.Answer(r);
    });
    ASSERT_TRUE(comm.WriteKernel(TMemoryStream(kernel)));
    EXPECT_EQ(Bytes(m.code.begin() + 0x10000, m.code.begin() + 0x10000 + 600), kernel);
    EXPECT_EQ(m.Commands(), (std::vector<std::uint8_t>{cmdReadLoaderHeader, cmdReadKernelHeader,
                                                       cmdStartLoader, cmdFlashInit, cmdWriteCode,
                                                       cmdWriteCode, cmdWriteCode, cmdStartKernel}));
    EXPECT_EQ(std::get<1>(sent[0]), PeerNAD);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(std::get<1>(sent[i]), 800123u) << i;
    EXPECT_EQ(std::get<2>(sent[3]), 1000); // FlashInit: 1000 ms, 10 retries
    EXPECT_EQ(std::get<3>(sent[3]), 10);
    EXPECT_EQ(std::get<2>(sent[4]), 250);
    EXPECT_EQ(RequestData(peer.requests[3]), (Bytes{2, 1}));
    EXPECT_EQ(comm.TorviNAD(), static_cast<int>(PeerNAD));
    EXPECT_EQ(comm.TorviIP(), peer.IP());
    EXPECT_EQ(comm.WaitTime(), 250);
    EXPECT_EQ(comm.NoRetires(), 2);
}

TEST_F(CommWithPeer, WriteKernelStopsWithoutLoaderHeaderOrFlash) {
    MemoryPeer m(peer);
    comm.SetWaitTime(30);
    m.Silence(cmdReadLoaderHeader);
    EXPECT_FALSE(comm.WriteKernel(TMemoryStream(Bytes(600, 1))));
    EXPECT_EQ(m.Commands(), (std::vector<std::uint8_t>{cmdReadLoaderHeader}));
    EXPECT_EQ(comm.TorviNAD(), static_cast<int>(PeerNAD));

    MemoryPeer m2(peer);
    m2.loaderHeader.serial = 800123;
    m2.refuse[cmdFlashInit] = md_BADFLASH;
    EXPECT_FALSE(comm.WriteKernel(TMemoryStream(Bytes(600, 1))));
    EXPECT_EQ(comm.LastErrorCode(), ecBadFlash);
    EXPECT_TRUE(m2.SeenOf(cmdWriteCode).empty());
    EXPECT_EQ(comm.TorviNAD(), static_cast<int>(PeerNAD));
    EXPECT_EQ(comm.WaitTime(), 30);
}

// A program image of Length bytes with a correct checksum.
TMemoryStream ProgramImageOf(std::size_t length) {
    TMemoryStream image{Bytes(length)};
    for (std::size_t i = 16; i < length; ++i)
        image.Bytes()[i] = static_cast<std::uint8_t>(i * 5);
    TCodeHeaderShort h{};
    h.magic = ProgramMagic32;
    image.WriteU32At(16, static_cast<std::uint32_t>(length));
    h.crc = ProgramChecksum(image, ProgramMagic32);
    WriteCodeHeaderShort(image, h);
    return image;
}

TEST_F(CommWithPeer, WriteProgramNewerGeneration) {
    MemoryPeer m(peer);
    m.kernelHeader = NewKernelHeader(0x60000);
    TMemoryStream image = ProgramImageOf(700);
    const Bytes original = image.Bytes();
    ASSERT_TRUE(comm.WriteProgram(image));

    // The blank header went out with the image first, then the final header alone.
    EXPECT_EQ(m.SeenOf(cmdWriteCode), (std::vector<Seen>{{cmdWriteCode, 0x600, 256},
                                                         {cmdWriteCode, 0x601, 256},
                                                         {cmdWriteCode, 0x602, 188},
                                                         {cmdWriteCode, 0x600, 16}}));
    EXPECT_EQ(RequestData(peer.requests[2]), (Bytes{4, 1})); // FlashInit(4, 1)
    TCodeHeaderShort finalHeader;
    HeaderFromBytes(finalHeader, m.code.data() + 0x60000, 16);
    EXPECT_EQ(finalHeader.empty, 0);
    EXPECT_EQ(finalHeader.magic, ProgramMagic32);
    EXPECT_TRUE(IsValidDosDateTime(static_cast<std::uint32_t>(finalHeader.transfer_date)));
    EXPECT_EQ(Bytes(m.code.begin() + 0x60010, m.code.begin() + 0x60000 + 700),
              Bytes(original.begin() + 16, original.end()));
    EXPECT_TRUE(
        VerifyProgramImage(TMemoryStream(Bytes(m.code.begin() + 0x60000, m.code.begin() + 0x60000 + 700))));
    // The caller's stream holds the blanked header.
    EXPECT_EQ(image.ReadU16At(0), 0xFFFF);
    EXPECT_EQ(image.ReadU16At(2), 0xFFFF);
}

// With a fixed local port the acknowledgements may belong to other requests: the writer reads back what it
// wrote, and succeeds on a controller that holds it.
TEST_F(CommWithPeer, WriteProgramWithAFixedLocalPortReadsBackWhatItWroteAndSucceeds) {
    MemoryPeer m(peer);
    m.kernelHeader = NewKernelHeader(0x60000);
    comm.SetPort(47003);
    comm.BindEthernetAdapter();
    TMemoryStream image = ProgramImageOf(700);
    const Bytes original = image.Bytes();
    ASSERT_TRUE(comm.WriteProgram(image)) << "code " << int(comm.LastErrorCode());
    TCodeHeaderShort finalHeader;
    HeaderFromBytes(finalHeader, m.code.data() + 0x60000, 16);
    EXPECT_EQ(finalHeader.magic, ProgramMagic32);
    EXPECT_EQ(Bytes(m.code.begin() + 0x60010, m.code.begin() + 0x60000 + 700),
              Bytes(original.begin() + 16, original.end()));
    const auto reads = m.SeenOf(cmdReadCode);
    for (const std::uint32_t page : {0x600u, 0x601u, 0x602u})
        EXPECT_TRUE(
            std::any_of(reads.begin(), reads.end(), [page](const Seen& s) { return s.where == page; }))
            << "page " << page << " was not read back";
}

TEST_F(CommWithPeer, WriteProgramOlderGeneration) {
    MemoryPeer m(peer);
    m.kernelHeader = OldKernelHeader();
    comm.SetWaitTime(120);
    comm.SetNoRetires(1);
    int flashRetries = -1;
    peer.SetScript([&](const TestPeer::Request& r, std::size_t) {
        if (r.command == cmdFlashInit)
            flashRetries = comm.NoRetires();
        return m.Answer(r);
    });
    TMemoryStream image = ProgramImageOf(70000);
    ASSERT_TRUE(comm.WriteProgram(image));
    EXPECT_EQ(RequestData(peer.requests[2]), (Bytes{12, 1})); // blocks 2 and 3
    EXPECT_EQ(flashRetries, 3);
    const auto writes = m.SeenOf(cmdWriteCode);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().where, 0x200);
    EXPECT_EQ(writes.back(), (Seen{cmdWriteCode, 0x200, 16}));
    EXPECT_EQ(comm.WaitTime(), 120);
    EXPECT_EQ(comm.NoRetires(), 1);
}

TEST_F(CommWithPeer, WriteProgramNeverWritesWhereTheAddressIsUnknown) {
    comm.SetWaitTime(30);
    struct Case {
        const char* name;
        int silenceKernelHeaderAt; // 1-based index of the kernel-header request that goes unanswered
    };
    // 1: the generation query; 2: the address before the image; 3: the address before the final header.
    const Case cases[] = {{"generation unknown", 1},
                          {"address unknown before the image", 2},
                          {"address unknown before the header", 3}};
    for (const auto& c : cases) {
        MemoryPeer m(peer);
        m.kernelHeader = NewKernelHeader(0x60000);
        int kernelHeaderRequests = 0;
        m.unanswered = [&](const TestPeer::Request& r) {
            return r.command == cmdReadKernelHeader && ++kernelHeaderRequests == c.silenceKernelHeaderAt;
        };
        const Bytes before(m.code.begin(), m.code.begin() + 0x1000);
        TMemoryStream image = ProgramImageOf(700);
        EXPECT_FALSE(comm.WriteProgram(image)) << c.name;
        EXPECT_EQ(comm.LastErrorCode(), ecTimeout) << c.name;
        EXPECT_EQ(Bytes(m.code.begin(), m.code.begin() + 0x1000), before) << c.name;
        for (const auto& s : m.SeenOf(cmdWriteCode))
            EXPECT_EQ(s.where & 0xFF00, 0x600) << c.name;
        if (c.silenceKernelHeaderAt == 1) {
            EXPECT_TRUE(m.SeenOf(cmdFlashInit).empty()) << c.name;
            EXPECT_TRUE(m.SeenOf(cmdWriteCode).empty()) << c.name;
        }
        if (c.silenceKernelHeaderAt == 3) { // the image went out, its final header not
            EXPECT_EQ(m.SeenOf(cmdWriteCode).size(), 3u) << c.name;
        }
    }
}

// The newer generation's program goes only where its kernel names the program header address: an address
// query answered by a header that names none (an older kernel's) stops the upload instead of writing at
// the older generation's address.
TEST_F(CommWithPeer, WriteProgramWritesOnlyWhereTheKernelNamesTheAddress) {
    const int cases[] = {2, 3}; // the kernel-header request whose answer names no address
    for (const int at : cases) {
        MemoryPeer m(peer);
        m.kernelHeader = NewKernelHeader(0x60000);
        int kernelHeaderRequests = 0;
        m.unanswered = [&](const TestPeer::Request& r) {
            if (r.command == cmdReadKernelHeader && ++kernelHeaderRequests == at)
                m.kernelHeader = OldKernelHeader();
            return false;
        };
        TMemoryStream image = ProgramImageOf(700);
        EXPECT_FALSE(comm.WriteProgram(image)) << at;
        EXPECT_EQ(comm.LastErrorCode(), ecNoKernel) << at;
        for (const auto& s : m.SeenOf(cmdWriteCode))
            EXPECT_EQ(s.where & 0xFF00, 0x600) << at;
        EXPECT_EQ(m.SeenOf(cmdWriteCode).size(), at == 2 ? 0u : 3u) << at;
    }
}

TEST_F(CommWithPeer, WriteProgramStopsWhenTheKernelDoesNotStart) {
    MemoryPeer m(peer);
    m.refuse[cmdStartKernel] = md_NOKERN;
    TMemoryStream image = ProgramImageOf(700);
    const TMemoryStream before = image;
    EXPECT_FALSE(comm.WriteProgram(image));
    EXPECT_EQ(comm.LastErrorCode(), ecNoKernel);
    EXPECT_EQ(m.Commands(), (std::vector<std::uint8_t>{cmdStartKernel}));
    EXPECT_EQ(image, before);
}

TEST_F(CommWithPeer, WriteProgramSendsAnUncheckedImageAsItIs) {
    MemoryPeer m(peer);
    TMemoryStream image = ProgramImageOf(300);
    image.Bytes()[200] ^= 1; // fails its checksum: not stamped
    const Bytes original = image.Bytes();
    ASSERT_TRUE(comm.WriteProgram(image));
    EXPECT_EQ(image.Bytes(), original);
    EXPECT_EQ(m.SeenOf(cmdWriteCode).size(), 2u); // the image only; the empty final header sends nothing
    EXPECT_EQ(Bytes(m.code.begin() + 0x40000, m.code.begin() + 0x40000 + 300), original);
}

} // namespace
} // namespace torvi
