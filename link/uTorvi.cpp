// The per-controller object: construction, destruction and properties.

#include "uTorvi.h"

#include "uCodeImages.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <unordered_set>

namespace torvi {

// Both variable lists start empty and fComm points at the object's own communicator until SetComm
// supplies another; every property below checks fComm, since SetComm may pass nullptr.
TTorvi::TTorvi()
    : fTorviVarList(std::make_unique<TTorviVarList>()), fSelectedVarList(std::make_unique<TTorviVarList>()),
      fWriteTagVarList(std::make_unique<TTagVarList>(false)),
      fReadTagVarList(std::make_unique<TTagVarList>(false)), fOwnComm(std::make_unique<TCommunicator>()) {
    fComm = fOwnComm.get();
}

TTorvi::TTorvi(int aNAD) : TTorvi() {
    SetNAD(aNAD);
}

TTorvi::~TTorvi() {
    // The communicator is closed even when it came through SetComm; the step lists are emptied
    // without freeing because their tags belong to the caller's list.
    if (fComm != nullptr)
        fComm->Close();
    FreeVariables();
    fWriteTagVarList->ClearWithoutFreeing();
    fReadTagVarList->ClearWithoutFreeing();
}

void TTorvi::SetNAD(int value) {
    // Returning on an unchanged value keeps the communicator from forgetting the IP address it
    // already found.
    if (value == fNAD)
        return;
    fNAD = value;
    if (fComm != nullptr)
        fComm->SetTorviNAD(value);
}

void TTorvi::SetIP(const std::string& value) {
    fIP = value;
    if (fComm != nullptr)
        fComm->SetTorviStaticIP(value);
}

int TTorvi::Port() const {
    return fComm != nullptr ? fComm->TorviPort() : 0;
}

void TTorvi::SetPort(int value) {
    if (fComm != nullptr)
        fComm->SetTorviPort(value);
}

bool TTorvi::DirectConnection() const {
    return fComm != nullptr && fComm->DirectConnection();
}

void TTorvi::SetDirectConnection(bool value) {
    if (fComm != nullptr)
        fComm->SetDirectConnection(value);
}

void TTorvi::SetTorviVarList(std::unique_ptr<TTorviVarList> value) {
    if (value.get() == fTorviVarList.get())
        return;
    UnlinkTags();
    // A null argument becomes an empty list, so TorviVarList never yields nullptr to the other
    // methods.
    fTorviVarList = value ? std::move(value) : std::make_unique<TTorviVarList>();
}

std::string TTorvi::EthAdapterID() const {
    return fComm != nullptr ? fComm->EthAdapter().ID() : std::string();
}

void TTorvi::SetEthAdapterID(const std::string& value) {
    if (fComm != nullptr)
        fComm->EthAdapter().SetByID(value);
}

std::string TTorvi::ProgramDate() const {
    // A transfer date of zero or less means no program was seen; any other value is read as a
    // packed DOS date and time.
    if (fComm == nullptr || fComm->TransferDate() <= 0)
        return {};
    return DosDateTimeToText(static_cast<std::uint32_t>(fComm->TransferDate()));
}

void TTorvi::SetComm(TCommunicator* value) {
    // Only the first call frees the own communicator; a communicator supplied earlier is neither
    // closed nor freed when replaced.
    if (!fCommonComm)
        fOwnComm.reset();
    fComm = value;
    fCommonComm = true;
}

void TTorvi::SetPassword(const std::string& value) {
    fPassword = value;
    if (fComm != nullptr)
        fComm->SetPasswordCRC(PasswordHash(value, 0));
}

TTagVarList* TTorvi::LinkedTagList() const {
    // A destroyed list may have left its address to a new one: only the token tells them apart.
    return fTagVarListLife.expired() ? nullptr : fTagVarList;
}

void TTorvi::RememberTagList(TTagVarList* TagVarList) {
    UnlinkTags();
    fTagVarList = TagVarList;
    fTagVarListLife = TagVarList != nullptr ? TagVarList->LifeToken() : std::weak_ptr<const void>();
}

void TTorvi::UnlinkTags() {
    TTagVarList* tags = LinkedTagList();
    if (tags == nullptr || fTorviVarList == nullptr || fTorviVarList->Count() == 0)
        return;
    // A set of this object's variable addresses makes each tag one lookup; tags linked to another
    // controller's variables stay as they are.
    const std::unordered_set<const TTorviVar*> owned(fTorviVarList->begin(), fTorviVarList->end());
    for (TTagVar* tag : *tags) {
        if (tag->TorviVar() != nullptr && owned.contains(tag->TorviVar()))
            tag->SetTorviVar(nullptr);
    }
}

void TTorvi::FreeVariables() {
    // Unlinking first leaves no tag pointing at a variable that Clear frees.
    UnlinkTags();
    fSelectedVarList->Clear();
    fTorviVarList->Clear();
}

} // namespace torvi
