// Reaching one controller and describing it: the kernel and program texts of the hints, and ReadPLCInfo
// against simulated controllers that run their loader, hold no program, lack their allocation list or do
// not answer.

#include "ControllerInfo.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uEthernetUtils.h"

#include <cstring>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// Builds a kernel header whose other fields are value-initialized to zero, with the version fixed
// at 3.2.1; every expected kernel text therefore reads "v3.2.1", and each case sets only the
// fields it tests.
TKernelHeader KernelHeader(std::uint16_t Magic, std::uint16_t Model) {
    TKernelHeader header{};
    header.magic = Magic;
    header.model = Model;
    header.majorversion = 3;
    header.minorversion = 2;
    header.release = 1;
    return header;
}

// The transfer date is cast to the signed 32-bit field with its bits kept, so Erased arrives as
// -1; ProgramInfoText shows that as "invalid date".
TCodeHeader CodeHeader(std::uint16_t Empty, std::uint16_t Magic, std::uint32_t TransferDate) {
    TCodeHeader header{};
    header.empty = Empty;
    header.magic = Magic;
    header.transfer_date = static_cast<std::int32_t>(TransferDate);
    return header;
}

// A DOS date-time word for 2024-03-05 14:30:20; the expected texts show exactly these fields back,
// so a change here must change those strings too.
const std::uint32_t March5 = EncodeDosDateTime(2024, 3, 5, 14, 30, 20);
// An all-ones transfer date, which both KernelInfoText and ProgramInfoText are expected to show as
// "invalid date".
constexpr std::uint32_t Erased = 0xFFFFFFFFU;

// The transfer date of the program a simulated controller holds.
QString ProgramDate(const sim::SimController& Controller) {
    const Bytes image = Controller.ProgramImage();
    // Only the short program header is filled from the image bytes; the transfer date is all this
    // helper reads from it.
    TCodeHeaderShort header{};
    HeaderFromBytes(header, image.data(), image.size());
    return QString::fromStdString(DosDateTimeToText(static_cast<std::uint32_t>(header.transfer_date)));
}

// One row of readPLCInfo. Configure changes the simulated controller before the plant starts.
// Force and the part flags steer ReadPLCInfo. Result, TorviStatus, HintStart and NotAsked are what
// the row must show afterwards.
struct InfoCase {
    const char* Name;
    std::function<void(sim::SimControllerConfig&)> Configure;
    bool Force;
    // Data ticks all three data classes at once (see the Data assignment in readPLCInfo).
    bool Kernel, Program, Data;
    bool Result;
    // In these rows, every successful read leaves 5. The failures leave -33, -7, -8 or -5,
    // according to what the controller lacks.
    int TorviStatus;
    QString HintStart; // what the controller-status hint begins with after the row display is updated
    // Requests the controller must not have seen.
    std::vector<std::uint8_t> NotAsked;
};

// A function-local static, built on first use, so that readPLCInfo_data and readPLCInfo index the
// same vector.
const std::vector<InfoCase>& InfoCases() {
    static const std::vector<InfoCase> cases = {
        {"forced on a healthy controller",
         {},
         true,
         false,
         false,
         false,
         true,
         5,
         "Kernel\r\n  File size: ",
         {}},
        {"selection: program only",
         {},
         false,
         false,
         true,
         false,
         true,
         5,
         "Program\r\n    Transfer date: ",
         {cmdReadStatus}},
        {"selection: nothing, only connects",
         {},
         false,
         false,
         false,
         false,
         true,
         5,
         "",
         {cmdReadStatus, cmdReadKernelHeader}},
        {"loader runs",
         [](sim::SimControllerConfig& c) {
             // Without a kernel the controller runs its loader. The row expects -33 and no
             // kernel-header request at all.
             c.HasKernel = false;
             c.Serial = static_cast<std::int32_t>(c.NAD);
         },
         true,
         true,
         true,
         true,
         false,
         -33,
         "No valid kernel",
         {cmdReadKernelHeader}},
        {"no program",
         [](sim::SimControllerConfig& c) { c.HasProgram = false; },
         true,
         true,
         true,
         true,
         false,
         -7,
         "No valid program",
         {}},
        {"no allocation list",
         [](sim::SimControllerConfig& c) { c.ContentFaults.NoAlc = true; },
         true,
         true,
         true,
         true,
         false,
         -8,
         "No valid allocation file",
         {}},
        {"no answer",
         [](sim::SimControllerConfig& c) { c.Faults.Silent = true; },
         true,
         true,
         true,
         true,
         false,
         -5,
         "No connection",
         {}},
    };
    return cases;
}

} // namespace

// Checks the kernel and program texts against hand-built headers, then ReadPLCInfo, the adapter
// choice and the full hint against simulated controllers.
class ControllerInfoTest : public QObject {
    Q_OBJECT

private slots:
    void kernelText_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("text");
        const auto add = [](const char* name, const TKernelHeader& header, const QString& text) {
            // The header travels as its raw sizeof bytes; kernelText copies exactly that many
            // back, so any field set here reaches KernelInfoText unchanged.
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(&header), sizeof header) << text;
        };
        // Size 0 with the newer magic gives no transfer-date or alias line, only size, version and
        // DHCP.
        add("newer generation without size, DHCP", KernelHeader(27183, 10),
            "  File size: 0 bytes\r\n  Kernel version: v3.2.1\r\n  IP address assigned by DHCP");
        {
            TKernelHeader h = KernelHeader(27183, 12);
            h.size = 262144;
            h.transfer = static_cast<std::int32_t>(March5);
            // 4000000000 does not fit a signed 32-bit value; the text expects it printed unsigned.
            h.NAD_Alias = 4000000000U;
            h.ip_address = 0xC0A8010BU;
            h.subnet_mask = 0xFFFFFF00U;
            h.gateway = 0xC0A80101U;
            h.dns_server = 0x08080404U;
            add("newer generation, static address", h,
                "  File size: 262144 bytes\r\n  Kernel version: v3.2.1\r\n  Transfer date: 2024-03-05 "
                "14:30:20\r\n"
                "  NAD alias: 4000000000\r\n  IP address is static:\r\n    IP: 192.168.1.11\r\n"
                "    Subnet: 255.255.255.0\r\n    Gateway: 192.168.1.1\r\n    DNS: 8.8.4.4\r\n");
        }
        {
            TKernelHeader h = KernelHeader(27183, 10);
            h.size = 1000;
            // With a non-zero size the date and alias lines appear even when the date is erased
            // and the alias is 0.
            h.transfer = static_cast<std::int32_t>(Erased);
            add("erased transfer date", h,
                "  File size: 1000 bytes\r\n  Kernel version: v3.2.1\r\n  Transfer date: invalid date\r\n"
                "  NAD alias: 0\r\n  IP address assigned by DHCP");
        }
        {
            TKernelHeader h = KernelHeader(27182, 4);
            h.plc_head_adr = 0x12349C40; // length 40000 in the low 16 bits
            // In the older generation the size field carries the build date, here 2019-11-30
            // 08:05:00, while the size comes from plc_head_adr.
            h.size = static_cast<std::int32_t>(EncodeDosDateTime(2019, 11, 30, 8, 5, 0));
            h.NAD_Alias = 7;
            add("older generation", h,
                "  File size: 40000 bytes\r\n  Kernel version: v3.2.1\r\n  Build date: 2019-11-30 "
                "08:05:00\r\n"
                "  NAD alias: 7\r\n  IP address assigned by DHCP");
        }
        {
            TKernelHeader h = KernelHeader(27183, 9); // model too low for the newer generation
            // The low 16 bits here are 0 and size is 5, yet the text shows 0 bytes and no date or
            // alias, so neither field is used for model 9.
            h.plc_head_adr = 0x00010000;
            h.size = 5;
            add("neither generation, no length", h,
                "  File size: 0 bytes\r\n  Kernel version: v3.2.1\r\n  IP address assigned by DHCP");
        }
    }
    void kernelText() {
        QFETCH(QByteArray, header);
        QFETCH(QString, text);
        TKernelHeader h{};
        std::memcpy(&h, header.constData(), sizeof h);
        QCOMPARE(KernelInfoText(h), text);
    }

    void programText_data() {
        QTest::addColumn<int>("empty");
        QTest::addColumn<int>("magic");
        QTest::addColumn<uint>("date");
        QTest::addColumn<QString>("text");
        // Only empty 0 with magic 31416 yields a line; every other combination below must give an
        // empty text.
        QTest::newRow("loaded") << 0 << 31416 << uint(March5) << "  Transfer date: 2024-03-05 14:30:20";
        QTest::newRow("erased date") << 0 << 31416 << uint(Erased) << "  Transfer date: invalid date";
        QTest::newRow("blank header") << 0xFFFF << 0xFFFF << uint(March5) << "";
        QTest::newRow("not empty") << 1 << 31416 << uint(March5) << "";
        QTest::newRow("other magic") << 0 << 12345 << uint(March5) << "";
        // 93353 does not fit the 16-bit field; its low 16 bits are no program magic.
        QTest::newRow("93353 cut to 16 bits") << 0 << (93353 & 0xFFFF) << uint(March5) << "";
    }
    void programText() {
        QFETCH(int, empty);
        QFETCH(int, magic);
        QFETCH(uint, date);
        QFETCH(QString, text);
        // The int columns are narrowed to 16 bits here, so 0xFFFF stays 0xFFFF and the masked
        // 93353 stays within range.
        QCOMPARE(ProgramInfoText(
                     CodeHeader(static_cast<std::uint16_t>(empty), static_cast<std::uint16_t>(magic), date)),
                 text);
    }

    void readPLCInfo_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < InfoCases().size(); ++i) {
            // Each row carries only an index into InfoCases, named after the case.
            QTest::newRow(InfoCases()[i].Name) << static_cast<int>(i);
        }
    }
    void readPLCInfo() {
        QFETCH(int, index);
        const InfoCase& c = InfoCases()[static_cast<std::size_t>(index)];
        auto config = SmallController(21);
        if (c.Configure) {
            // Configure must run before the Plant is built from config, since the plant starts the
            // controller from that copy.
            c.Configure(config);
        }
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        session.ShortWaits();
        TfmMain& main = session.Main();
        // With Force false these selections decide what is asked. Program only sends no status
        // request, and nothing selected sends neither a status nor a kernel-header request.
        main.Context().fSelectedParts.Kernel = c.Kernel;
        main.Context().fSelectedParts.Program = c.Program;
        main.Context().fSelectedParts.Data = {c.Data, c.Data, c.Data};
        TNodeData* row = session.Row(21);
        // The row is reset first so that its status and hint come only from this read.
        main.Tree().ResetNode(row);

        ControllerInfo info(main.Context());
        QCOMPARE(info.ReadPLCInfo(row, c.Force), c.Result);
        // HintStart is matched only after this display update, so the update has to stay between
        // the read and the checks.
        main.Tree().UpdateNodeDisplay(row);

        QCOMPARE(row->TorviStatus, c.TorviStatus);
        // An empty HintStart demands an empty hint, as in the connect-only case, not merely any
        // hint.
        if (c.HintStart.isEmpty()) {
            QVERIFY2(row->TorviHint.isEmpty(), qPrintable(row->TorviHint));
        } else {
            QVERIFY2(row->TorviHint.startsWith(c.HintStart), qPrintable(row->TorviHint));
        }
        for (std::uint8_t command : c.NotAsked) {
            // Each listed command must have reached the simulated controller zero times.
            QCOMPARE(plant.Controller(21).Counters().RequestsOf(command), 0U);
        }
        // On success the communicator stays connected to the controller.
        if (c.Result) {
            QCOMPARE(main.Context().TorviComm->TorviIP(), config.Address);
            QCOMPARE(main.Context().TorviComm->TorviNAD(), 21);
        }
    }

    // The machine's default adapter is another one than the adapter chosen in the options (and the
    // communicator bound to it when it was made): the link to the controller goes through the chosen one.
    void preparingTheLinkUsesTheChosenAdapter() {
        TAdapterPlatform platform;
        platform.Adapters = [] {
            return std::vector<TAdapterRecord>{{"eth9", "Plant network", "10.99.99.99", "255.0.0.0", ""},
                                               {"lo", "Loopback", "127.0.0.1", "255.0.0.0", ""}};
        };
        platform.LocalAddresses = [] { return std::vector<std::string>{"10.99.99.99"}; };
        // SetAdapterPlatform hands back the platform it replaces. Restore puts it back when the
        // test leaves by any path, including an early return from a failed QVERIFY. machine is
        // declared first, so it outlives the reference Restore holds.
        const TAdapterPlatform machine = SetAdapterPlatform(platform);
        struct Restore {
            const TAdapterPlatform& Machine;
            ~Restore() { SetAdapterPlatform(Machine); }
        } restore{machine};

        Plant plant({SmallController(23)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("23"));
        session.ShortWaits();
        TfmMain& main = session.Main();
        QCOMPARE(main.Context().TorviComm->EthAdapter().ID(), std::string("eth9"));
        TNodeData* row = session.Row(23);
        main.Tree().ResetNode(row);

        QVERIFY(ControllerInfo(main.Context()).ReadPLCInfo(row, true));
        QCOMPARE(main.Context().TorviComm->EthAdapter().ID(), std::string("lo"));
        QCOMPARE(main.Context().TorviComm->TorviIP(), std::string("127.0.0.23"));
    }

    // After a forced read the hint holds the controller's own kernel header and program date.
    void forcedHintDescribesTheController() {
        auto config = SmallController(22);
        config.NADAlias = 0;
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("22"));
        TfmMain& main = session.Main();
        TNodeData* row = session.Row(22);
        main.Tree().ResetNode(row);
        QVERIFY(ControllerInfo(main.Context()).ReadPLCInfo(row, true));

        // The expected values come from the kernel the simulated controller runs, not from fixed
        // numbers.
        const TKernelHeader header = plant.Controller(22).RunningKernelHeader();
        const QStringList lines = row->TorviHint.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.value(0), QStringLiteral("Kernel"));
        QVERIFY(lines.contains(QStringLiteral("  Kernel version: v%1.%2.%3")
                                   .arg(header.majorversion)
                                   .arg(header.minorversion)
                                   .arg(header.release)));
        QVERIFY(lines.contains(QStringLiteral("  File size: %1 bytes").arg(header.size)));
        QVERIFY(lines.contains(QStringLiteral("    IP: 127.0.0.22")));
        // The kernel text ends with CR LF after the DNS line, so the separator follows an empty line.
        const int separator = static_cast<int>(lines.indexOf(QStringLiteral("----------------------------")));
        // A separator index above 1 keeps the two lookups before it within the list.
        QVERIFY(separator > 1);
        QVERIFY(lines.at(separator - 1).isEmpty());
        QVERIFY(lines.at(separator - 2).startsWith(QStringLiteral("    DNS: ")));
        // After the separator exactly two lines must follow. In the hint the program's transfer
        // date is indented by four spaces, while ProgramInfoText alone gives two.
        QCOMPARE(lines.mid(separator + 1),
                 (QStringList{QStringLiteral("Program"),
                              QStringLiteral("    Transfer date: ") + ProgramDate(plant.Controller(22))}));
    }
};

TORVI_E2E_TEST_MAIN(ControllerInfoTest)
#include "test_ControllerInfo.moc"
