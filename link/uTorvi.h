#pragma once

#include "uCommunication.h"

#include <cstdint>
#include <memory>
#include <string>

namespace torvi {

class TTorviVarList;
class TTagVarList;

// The polling state of a per-controller object. Scoped, because the controller's own program state
// (TStateStatus) has a value of the same name psRun.
enum class TProgramState : std::uint8_t {
    psInit,        // after construction; the next Read starts by opening the socket
    psSocketInit,  // the socket is to be opened
    psConnect,     // the controller is to be found
    psCheckCode,   // the controller is to be asked whether it holds a valid program
    psReadAlc,     // the allocation list is to be read
    psCheckPLCRun, // the controller's run state is to be read
    psSendParam,   // no transition enters it
    psRun,         // values are to be written and read
    psCheckDate,   // the program's transfer date is to be compared with the one seen before
    psError,       // a step failed; ErrorS says which
};

// One controller: its network address and IP address, a communicator of its own (or one supplied
// through SetComm), the controller's variables from its allocation list and the polling state machine
// that keeps tags of this controller up to date.
//
// Tags and links: Read borrows the caller's tag list and links the tags of this controller to variables
// that this object owns. Before those variables are freed (a new allocation list, SetTorviVarList, the
// end of the object) every tag of the last list handed to Read that is linked to one of them is
// unlinked. The object notices when that list is destroyed first (its LifeToken expires) and then
// leaves it alone, so the caller may free its list at any time; the list's tags go with it.
//
// All operations run on the thread that owns the object. The communicator processes the caller's
// messages while it waits; a caller must not start a second Read, or free the object, from there.
class TTorvi {
public:
    TTorvi();
    explicit TTorvi(int aNAD);
    ~TTorvi();

    TTorvi(const TTorvi&) = delete;
    TTorvi& operator=(const TTorvi&) = delete;

    // -- properties --------------------------------------------------------------------------------

    int NAD() const { return fNAD; }
    // A new value is passed to the communicator's TorviNAD (which forgets the known IP address); the
    // value it already has changes nothing.
    void SetNAD(int value);

    const std::string& IP() const { return fIP; }
    // Stored as given and passed whole to the communicator's TorviStaticIP (an address, optionally
    // followed by a colon and a port).
    void SetIP(const std::string& value);

    // The communicator's controller port.
    int Port() const;
    void SetPort(int value);

    bool DirectConnection() const;
    void SetDirectConnection(bool value);

    // The controller's variables from its allocation list, arrays expanded; owned.
    TTorviVarList* TorviVarList() const { return fTorviVarList.get(); }
    // Replaces the list (taking ownership); tags linked to the old list's variables are unlinked first.
    void SetTorviVarList(std::unique_ptr<TTorviVarList> value);

    // The ID of the communicator's current adapter; setting selects the adapter by ID.
    std::string EthAdapterID() const;
    void SetEthAdapterID(const std::string& value);

    bool RunOK() const { return fRunOK; }
    bool AlcOK() const { return fAlcOK; }
    bool ProgramOK() const { return fProgramOK; }
    bool PingOK() const { return fPingOK; }
    bool SockOK() const { return fSockOK; }

    // The date and time of the program last seen on the controller, empty while none was seen.
    std::string ProgramDate() const;

    bool StatusTested() const { return fStatusTested; }
    void SetStatusTested(bool value) { fStatusTested = value; }

    TCommunicator* Comm() const { return fComm; }
    // Uses the given communicator from now on without owning it; the object's own one is freed.
    void SetComm(TCommunicator* value);

    const std::string& Password() const { return fPassword; }
    // Stores the text and gives the communicator its password check value.
    void SetPassword(const std::string& value);

    const std::string& RTCString() const { return fRTCString; }
    void SetRTCString(const std::string& value) { fRTCString = value; }

    TProgramState ProgramState() const { return fProgramState; }
    TStateStatus PLCStatus() const { return fPLCStatus; }
    TSysStatus SystemStatus() const { return fSystemStatus; }

    // Copies of the variables the current tags refer to: what one batch write or read transfers.
    TTorviVarList* SelectedVarList() const { return fSelectedVarList.get(); }

    // -- polling ------------------------------------------------------------------------------------

    // One polling step for the tags of TagVarList that belong to this controller.
    void Read(TTagVarList* TagVarList);
    // Reads and parses the controller's allocation list into TorviVarList. The parse error of a line
    // the list refuses passes to the caller.
    bool ReadALC();
    // Reads the values of the selected variables.
    bool ReadVars();
    void AssignTorviVarsToTagVars(TTagVarList* TagVarList);
    void CopyValuesToTagVars(TTagVarList* TagVarList);

    bool CheckSocket();
    bool CheckTorvi();
    bool CheckProgram();
    bool CheckAllocation();
    bool CheckPLCRun();
    bool Disconnect();
    bool Reconnect();

    void SetError(const std::string& message);
    // Called by Read after each step with a label; has no effect on the polling.
    void Trace(const std::string& label);

    // The message of the last failed polling step; kept until the next failure.
    std::string ErrorS;

private:
    // The caller's list whose tags were last linked, or nullptr once that list has been destroyed.
    TTagVarList* LinkedTagList() const;
    // Remembers the caller's list (after unlinking the tags of the former one).
    void RememberTagList(TTagVarList* TagVarList);
    // Unlinks every tag of the remembered tag list that is linked to a variable of this object.
    void UnlinkTags();
    // Frees the variables of the selected list and the allocation list, tags unlinked first.
    void FreeVariables();

    int fNAD = -1;
    std::string fIP;
    int fPort = 0;
    std::unique_ptr<TTorviVarList> fTorviVarList;
    std::unique_ptr<TTorviVarList> fSelectedVarList;
    std::unique_ptr<TTagVarList> fWriteTagVarList; // borrows its tags
    std::unique_ptr<TTagVarList> fReadTagVarList;  // borrows its tags
    TStateStatus fPLCStatus = psNone;
    TSysStatus fSystemStatus = ssNone;
    TProgramState fProgramState = TProgramState::psInit;
    bool fAlcOK = false;
    bool fRunOK = false;
    bool fProgramOK = false;
    bool fPingOK = false;
    bool fSockOK = false;
    TCommunicator* fComm = nullptr;
    bool fStatusTested = false;
    std::string fPassword;
    std::string fRTCString;
    bool fCommonComm = false;

    std::unique_ptr<TCommunicator> fOwnComm;   // the object's own communicator, unless one was supplied
    TTagVarList* fTagVarList = nullptr;        // the caller's list whose tags were last linked; borrowed
    std::weak_ptr<const void> fTagVarListLife; // expires when that list is destroyed
};

} // namespace torvi
