/*
 * Connects to one controller and turns what it reports into hint text for its tree row.
 * PrepareComm resets the shared communicator for a NAD, and ReadPLCInfo calls it, connects, then
 * runs the kernel, program and allocation-list checks in that order, each only while the step
 * before succeeded. Each failing step records its code on the row through the context or the tree.
 * KernelInfoText and ProgramInfoText only format headers, and ReadAlcVars sorts the communicator's
 * list read into the four TAlcRead outcomes.
 */
#include "ControllerInfo.h"

#include "ControllerTreeModel.h"
#include "NodeData.h"
#include "WorkflowContext.h"
#include "hCodeMemory.h"
#include "uABus.h"
#include "uCodeImages.h"
#include "uEthernetUtils.h"
#include "uTorviVars.h"

#include <exception>
#include <memory>

#include <QStringList>

namespace torvi {

namespace {

// Separator between the lines of the kernel text; the static-address case also appends one after
// its last line.
const QString CRLF = QStringLiteral("\r\n");

// Header date fields are signed; the cast reinterprets their bits as the unsigned DOS date-time
// the converter takes.
QString DateText(std::int32_t DosDateTime) {
    return QString::fromStdString(DosDateTimeToText(static_cast<std::uint32_t>(DosDateTime)));
}

QString IPText(std::uint32_t Address) {
    return QString::fromStdString(CardinalToIP(Address));
}

} // namespace

QString KernelInfoText(const TKernelHeader& Header) {
    QStringList lines;
    const QString version = QStringLiteral("  Kernel version: v%1.%2.%3")
                                .arg(Header.majorversion)
                                .arg(Header.minorversion)
                                .arg(Header.release);
    // The newer layout needs both the new magic and a model at least KernelModelNewMin; any other
    // header, including the new magic with an older model, is read with the older layout below.
    if (Header.magic == KernelMagicNew && Header.model >= KernelModelNewMin) {
        lines << QStringLiteral("  File size: %1 bytes").arg(Header.size) << version;
        // With a size of 0 only the size and version lines appear; the date and alias follow only
        // for a nonzero size.
        if (Header.size != 0) {
            lines << QStringLiteral("  Transfer date: ") + DateText(Header.transfer)
                  << QStringLiteral("  NAD alias: %1").arg(Header.NAD_Alias);
        }
    } else {
        // The older generation keeps its image length in the low 16 bits of plc_head_adr and its build
        // date in size.
        const auto length = static_cast<std::uint32_t>(Header.plc_head_adr) & 0xFFFFU;
        // For example, a plc_head_adr of 0x00031234 gives a length of 0x1234, shown as 4660 bytes.
        lines << QStringLiteral("  File size: %1 bytes").arg(length) << version;
        if (length != 0) {
            lines << QStringLiteral("  Build date: ") + DateText(Header.size)
                  << QStringLiteral("  NAD alias: %1").arg(Header.NAD_Alias);
        }
    }
    // A nonzero address is taken as a static setting with all four addresses listed; zero gives
    // the DHCP line instead.
    if (Header.ip_address != 0) {
        lines << QStringLiteral("  IP address is static:")
              << QStringLiteral("    IP: ") + IPText(Header.ip_address)
              << QStringLiteral("    Subnet: ") + IPText(Header.subnet_mask)
              << QStringLiteral("    Gateway: ") + IPText(Header.gateway)
              << QStringLiteral("    DNS: ") + IPText(Header.dns_server);
        return lines.join(CRLF) + CRLF;
    }
    lines << QStringLiteral("  IP address assigned by DHCP");
    return lines.join(CRLF);
}

QString ProgramInfoText(const TCodeHeader& Header) {
    if (!IsProgramLoaded(Header.empty, Header.magic)) {
        return {};
    }
    return QStringLiteral("  Transfer date: ") + DateText(Header.transfer_date);
}

void ControllerInfo::PrepareComm(int NAD) {
    TCommunicator& comm = *fContext.TorviComm;
    // Disconnecting first makes the settings below apply to the next connection rather than to one
    // still open to the previous NAD.
    comm.Disconnect();
    comm.SetTorviNAD(NAD);
    // The adapter is chosen before the connection kind is set: setting the connection kind binds the
    // socket, and it must bind to the chosen adapter, not to the one the communicator held before.
    comm.EthAdapter().SetByID(fContext.EthAdapterID.toStdString());
    comm.SetDirectConnection(fContext.DirectConnection);
    // The check value is derived from the context's password text on every call, so a changed
    // password reaches the next controller prepared.
    comm.SetPasswordCRC(PasswordHash(fContext.fPassword.toStdString(), 0));
    comm.SetLogToFile(fContext.Host().DebugLogsChosen());
}

bool ControllerInfo::ReadPLCInfo(TNodeData* Row, bool Force) {
    if (Row == nullptr) {
        return false;
    }
    // PrepareComm runs here even after TransferRun::BeginRow has run it for the same row, so
    // ReadPLCInfo also works when called on its own.
    PrepareComm(Row->NAD());
    TCommunicator& comm = *fContext.TorviComm;
    bool ok = comm.Connect();
    if (!ok) {
        // A failed Connect leaves ok false, so none of the part reads below runs and the row keeps
        // the connection's error code.
        fContext.LinkFailed(*Row, comm.LastErrorCode());
    }
    const TSelectedParts& parts = fContext.fSelectedParts;
    // Force reads every part whatever the selection holds; the backup passes true.
    if (ok && (parts.Kernel || Force)) {
        ok = ReadPLCKernelInfo(Row);
    }
    if (ok && (parts.Program || Force)) {
        ok = ReadPLCProgramInfo(Row);
    }
    if (ok && (parts.Data.Any() || Force)) {
        ok = CheckPLCAlc(Row);
    }
    return ok;
}

bool ControllerInfo::ReadPLCKernelInfo(TNodeData* Row) {
    TCommunicator& comm = *fContext.TorviComm;
    TSysStatus system = ssNone;
    TStateStatus state = psNone;
    if (!comm.ReadStatus(system, state)) {
        fContext.Tree().LinkFailed(*Row, comm.LastErrorCode());
        return false;
    }
    if (system != ssKernel) {
        // The controller runs its loader (or reports nothing usable).
        fContext.Tree().ControllerFailed(*Row, erKernelNotRunning);
        return false;
    }
    std::unique_ptr<TKernelHeader> header;
    if (comm.ReadKernelHeader(header) && header) {
        fContext.Tree().AddControllerInfo(*Row, QStringLiteral("Kernel"), QString(), KernelInfoText(*header));
        return true;
    }
    if (comm.LastErrorCode() == ecNone) {
        // The controller answered with a header that fails the kernel header rules.
        fContext.Tree().ControllerFailed(*Row, erNoKernel);
    } else {
        fContext.Tree().LinkFailed(*Row, comm.LastErrorCode());
    }
    return false;
}

bool ControllerInfo::ReadPLCProgramInfo(TNodeData* Row) {
    TCommunicator& comm = *fContext.TorviComm;
    // Only a failed code test fails the row; a code header that does not read leaves the result
    // true and adds no hint.
    const bool ok = comm.CheckCode();
    if (!ok) {
        fContext.Tree().LinkFailed(*Row, comm.LastErrorCode());
        return false;
    }
    std::unique_ptr<TCodeHeader> header;
    if (comm.ReadCodeHeader(header) && header) {
        fContext.Tree().AddControllerInfo(*Row, QStringLiteral("Program"), QStringLiteral("  "),
                                          ProgramInfoText(*header));
    }
    return ok;
}

bool ControllerInfo::CheckPLCAlc(TNodeData* Row) {
    TCommunicator& comm = *fContext.TorviComm;
    const bool ok = comm.CheckAlc();
    if (!ok) {
        fContext.Tree().LinkFailed(*Row, comm.LastErrorCode());
    }
    return ok;
}

TAlcRead ControllerInfo::ReadAlcVars(std::unique_ptr<TTorviVarList>& Vars) {
    // A throwing read gives Unparsable with Vars cleared; a null result is then told apart by the
    // error code, no error meaning a list read whole that made no variable.
    try {
        Vars = fContext.TorviComm->GetAlcVarList();
    } catch (const std::exception&) {
        Vars.reset();
        return TAlcRead::Unparsable;
    }
    if (Vars != nullptr) {
        return TAlcRead::Read;
    }
    // The list was read (the communicator reports no error) but made no variable.
    if (fContext.TorviComm->LastErrorCode() == ecNone) {
        Vars = std::make_unique<TTorviVarList>();
        return TAlcRead::NoVariables;
    }
    return TAlcRead::NotRead;
}

} // namespace torvi
