// The per-controller object's polling: the state machine of Read and the operations it uses.

#include "MemoryStream.h"
#include "uTagVars.h"
#include "uTorvi.h"
#include "uTorviVars.h"
#include "uZipFile.h"

#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

namespace torvi {

namespace {

const std::string kAlcFileName = "alc.zip";

// Key of a variable by name and array index.
std::string VarKey(const std::string& Name, std::int32_t ArrayIndex) {
    return Name + '\0' + std::to_string(ArrayIndex);
}

} // namespace

void TTorvi::Read(TTagVarList* TagVarList) {
    // The tags linked so far belong to the list handed in last; they are unlinked before another list
    // takes its place.
    if (TagVarList != LinkedTagList())
        RememberTagList(TagVarList);

    fReadTagVarList->ClearWithoutFreeing();
    fWriteTagVarList->ClearWithoutFreeing();
    if (TagVarList != nullptr) {
        for (TTagVar* tag : *TagVarList) {
            if (tag->NAD() != fNAD)
                continue;
            if (tag->ReadReq())
                fReadTagVarList->Add(tag);
            if (tag->WriteReq())
                fWriteTagVarList->Add(tag);
        }
    }
    if (fReadTagVarList->Count() == 0 && fWriteTagVarList->Count() == 0)
        return;

    using enum TProgramState;
    if (fProgramState == psInit)
        fProgramState = psSocketInit;

    if (fProgramState == psSocketInit) {
        if (CheckSocket())
            fProgramState = psConnect;
        else
            SetError("Cannot open socket!");
    }
    Trace("after open");

    if (fProgramState == psConnect) {
        if (CheckTorvi())
            fProgramState = psCheckCode;
        else
            SetError("PLC not responding!");
    }
    Trace("after connect");

    if (fProgramState == psCheckCode) {
        if (CheckProgram())
            fProgramState = psCheckDate;
        else
            SetError("PLC has no program!");
    }
    Trace("after check code");

    if (fProgramState == psCheckDate)
        fProgramState = fComm != nullptr && fComm->CheckDateNotChanged() ? psCheckPLCRun : psReadAlc;
    Trace("after check date");

    if (fProgramState == psReadAlc) {
        // A parse error of the allocation list passes to the caller; the state stays psReadAlc, so the
        // next call tries again.
        if (CheckAllocation())
            fProgramState = psCheckPLCRun;
        else
            SetError("ALC data not found!");
    }
    Trace("after read alc");

    if (fProgramState == psCheckPLCRun) {
        CheckPLCRun();
        fProgramState = psRun;
    }
    Trace("after check plc run");

    if (fProgramState == psRun) {
        fProgramState = psCheckCode;
        AssignTorviVarsToTagVars(fWriteTagVarList.get());
        if (fComm != nullptr)
            fComm->WriteVars(fSelectedVarList.get());
        for (TTagVar* tag : *fWriteTagVarList)
            tag->SetWriteReq(false);
        AssignTorviVarsToTagVars(fReadTagVarList.get());
        if (ReadVars())
            CopyValuesToTagVars(fReadTagVarList.get());
        else
            SetError("Error reading vars");
    }

    if (fProgramState == psError)
        fProgramState = psSocketInit;
}

bool TTorvi::ReadALC() {
    FreeVariables();
    if (fComm == nullptr)
        return false;

    std::unique_ptr<TMemoryStream> stream;
    if (!fComm->ReadFile(kAlcFileName, stream))
        return false;

    TZipFile zip;
    stream->Seek(0);
    zip.LoadFromStream(*stream);
    std::string data;
    if (zip.Count() >= 1) {
        try {
            data = zip.GetUncompressed(0);
        } catch (const std::exception&) {
            data.clear();
        }
    }
    if (!data.empty())
        fTorviVarList->LoadFromText(data, fNAD, false);
    // An allocation list that yields no variable is as good as none: polling could not serve any tag.
    return fTorviVarList->Count() > 0;
}

bool TTorvi::ReadVars() {
    return fComm != nullptr && fComm->ReadVars(fSelectedVarList.get());
}

void TTorvi::AssignTorviVarsToTagVars(TTagVarList* TagVarList) {
    fSelectedVarList->Clear();
    if (TagVarList == nullptr)
        return;
    // A caller's list (not one of the step's own lists, which borrow from the list handed to Read) is
    // remembered like the list of Read, so that its tags are unlinked before the variables go.
    if (TagVarList != fReadTagVarList.get() && TagVarList != fWriteTagVarList.get() &&
        TagVarList != LinkedTagList())
        RememberTagList(TagVarList);
    TagVarList->ClearTorviVarReferences();

    // Tags of this controller by name, in list order, so that each variable meets its tags in the order
    // of the list without a walk over every tag.
    std::unordered_map<std::string, std::vector<TTagVar*>> tagsByName;
    for (TTagVar* tag : *TagVarList) {
        if (tag->NAD() == fNAD)
            tagsByName[tag->Name()].push_back(tag);
    }
    if (tagsByName.empty())
        return;

    for (TTorviVar* var : *fTorviVarList) {
        if (var->Scope() != vsGlobal)
            continue;
        const auto found = tagsByName.find(var->Name());
        if (found == tagsByName.end())
            continue;
        for (TTagVar* tag : found->second) {
            if (var->ArrayCount() <= tag->ArrayIndex())
                continue;
            if (var->ArrayIndex() != tag->ArrayIndex() && (tag->IsArray() || var->ArrayIndex() != 0))
                continue;
            tag->SetTorviVar(var);
            auto copy = std::make_unique<TTorviVar>();
            copy->Assign(var);
            fSelectedVarList->Add(std::move(copy));
        }
    }
}

void TTorvi::CopyValuesToTagVars(TTagVarList* TagVarList) {
    if (TagVarList == nullptr)
        return;
    // The first linked tag of this controller for each variable name and index.
    std::unordered_map<std::string, TTorviVar*> linked;
    for (TTagVar* tag : *TagVarList) {
        TTorviVar* var = tag->TorviVar();
        if (var != nullptr && tag->NAD() == fNAD)
            linked.try_emplace(VarKey(var->Name(), var->ArrayIndex()), var);
    }
    for (TTorviVar* copy : *fSelectedVarList) {
        const auto found = linked.find(VarKey(copy->Name(), copy->ArrayIndex()));
        if (found != linked.end())
            found->second->SetValue(copy->Value());
    }
}

bool TTorvi::CheckSocket() {
    fSockOK = fComm != nullptr && fComm->Open(fComm->EthAdapter().ID());
    return fSockOK;
}

bool TTorvi::CheckTorvi() {
    fPingOK = fComm != nullptr && fComm->Connect();
    if (fPingOK)
        fIP = fComm->TorviIP();
    return fPingOK;
}

bool TTorvi::CheckProgram() {
    fProgramOK = fComm != nullptr && fComm->CheckCode();
    return fProgramOK;
}

bool TTorvi::CheckAllocation() {
    fAlcOK = ReadALC();
    return fAlcOK;
}

bool TTorvi::CheckPLCRun() {
    fRunOK = fComm != nullptr && fComm->CheckIfTorviIsRunning();
    return fRunOK;
}

bool TTorvi::Disconnect() {
    return fComm != nullptr && fComm->Disconnect();
}

bool TTorvi::Reconnect() {
    if (fComm == nullptr)
        return false;
    fComm->SetTorviNAD(fNAD);
    fComm->SetTorviIP(fIP);
    const bool ok = fComm->Connect();
    if (ok)
        fIP = fComm->TorviIP();
    return ok;
}

void TTorvi::SetError(const std::string& message) {
    fProgramState = TProgramState::psError;
    ErrorS = message;
}

void TTorvi::Trace(const std::string& label) {
    (void)label;
}

} // namespace torvi
