#include "uTagVars.h"

namespace torvi {
bool ParseTagFullName(std::string_view, TTagFullName&) {
    return false;
}
TTagVar::TTagVar(const std::string& AFullName, const std::string& AName, std::int32_t aNAD,
                 std::int32_t AArrayIndex, const std::string& AWriteValue)
    : fName(AName), fFullName(AFullName), fArrayIndex(AArrayIndex), fNAD(aNAD), fWriteValue(AWriteValue) {
}
TTagVar::TTagVar(const std::string&) {
}
void TTagVar::SetTorviVar(TTorviVar* V) {
    fTorviVar = V;
}
TTagVarList::~TTagVarList() {
    Clear();
}
std::int32_t TTagVarList::Add(TTagVar*) {
    return -1;
}
std::int32_t TTagVarList::Add(std::unique_ptr<TTagVar>) {
    return -1;
}
TTagVar* TTagVarList::GetItem(std::int32_t) const {
    return nullptr;
}
std::int32_t TTagVarList::IndexOf(const TTagVar*) const {
    return -1;
}
std::int32_t TTagVarList::Remove(const TTagVar*) {
    return -1;
}
void TTagVarList::Clear() {
}
void TTagVarList::ClearWithoutFreeing() {
}
void TTagVarList::ClearTorviVarReferences() {
}
void TTagVarList::ClearTorviVarReferencesByNAD(std::int32_t) {
}
TTagVar* TTagVarList::GetByName(const std::string&) const {
    return nullptr;
}
TTagVar* TTagVarList::GetByNameWithArrayIndex(const std::string&) const {
    return nullptr;
}
TTagVar* TTagVarList::GetByFullName(const std::string&) const {
    return nullptr;
}
bool TTagVarList::AllTagsOk() const {
    return true;
}
bool TTagVarList::ReadValueInt(std::int32_t, std::int32_t&) const {
    return false;
}
bool TTagVarList::ReadValueFloat(std::int32_t, double&) const {
    return false;
}
bool TTagVarList::ReadNumValue(std::int32_t, double&) const {
    return false;
}
bool TTagVarList::ReadNumValue(const std::string&, double&) const {
    return false;
}
void TTagVarList::WriteNumValue(std::int32_t, const Variant&) {
}
void TTagVarList::WriteNumValue(const std::string&, const Variant&) {
}
void TTagVarList::LoadFromTorviVars(const TTorviVarList&, std::int32_t) {
}
void TTagVarList::SaveToXML(const std::string&, std::int32_t) const {
}
std::string TTagVarList::XmlBytes(std::int32_t) const {
    return {};
}
void TTagVarList::LoadFromXML(const std::string&) {
}
void TTagVarList::LoadFromXMLBytes(std::string_view) {
}
} // namespace torvi
