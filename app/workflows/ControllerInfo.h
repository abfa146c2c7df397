#pragma once

// Reaching one controller and describing it: every per-controller workflow (backup, verify, restore,
// replace) sets the workflows' communicator up with PrepareComm, connects and reads the controller's
// state, kernel header, code header and allocation list with ReadPLCInfo, and shows what it found in the
// hint of the row's controller-status cell. KernelInfoText and ProgramInfoText turn the headers into the
// readable texts of those hints and of the backup-file descriptions.

#include <memory>

#include <QString>

namespace torvi {

class TTorviVarList;
class WorkflowContext;
struct TNodeData;
struct TKernelHeader;
struct TCodeHeader;

// The kernel header as text: size, version, dates, alias and the network settings, one line each, lines
// joined by CR LF. A static address ends the text with CR LF after its DNS line; DHCP does not. A date
// field that is no valid DOS date-time shows as "invalid date".
QString KernelInfoText(const TKernelHeader& Header);
// "  Transfer date: " and the date for a header of a loaded program; the empty text otherwise.
QString ProgramInfoText(const TCodeHeader& Header);

// What a read of a controller's allocation list gave.
enum class TAlcRead {
    Read,
    NoVariables, // a list that was read whole and declares no global variable (Vars is an empty list)
    NotRead,     // no list: the communicator's error says why
    Unparsable,  // a list that does not parse
};

class ControllerInfo {
public:
    explicit ControllerInfo(WorkflowContext& Context) : fContext(Context) {}

    // Sets the communicator up for the controller NAD: disconnected, that NAD, the chosen adapter, the
    // connection kind, the password check value and the A-bus log as the user chose it in Setup. The
    // controller's IP address is found again by the next Connect.
    void PrepareComm(int NAD);
    // PrepareComm and Connect, then the kernel, program and allocation-list parts that the selection asks
    // for (all three when Force). The first failing step ends the sequence; the row's controller status
    // then holds its code. On success the communicator stays connected to the controller.
    bool ReadPLCInfo(TNodeData* Row, bool Force);
    // Status and kernel header; appends "Kernel" and the kernel text to the controller-status hint.
    bool ReadPLCKernelInfo(TNodeData* Row);
    // Code test and code header; appends "Program" and the program text to the controller-status hint.
    // A code header that cannot be read only leaves the text out.
    bool ReadPLCProgramInfo(TNodeData* Row);
    // The allocation list is in the controller's file system.
    bool CheckPLCAlc(TNodeData* Row);
    // The variables of the connected controller's allocation list, arrays as their elements, into Vars
    // (GetAlcVarList): what verify compares and restore writes. A list without variables (a program with
    // local variables only) gives NoVariables and an empty list.
    TAlcRead ReadAlcVars(std::unique_ptr<TTorviVarList>& Vars);

private:
    WorkflowContext& fContext;
};

} // namespace torvi
