#include "uTorviVars.h"

namespace torvi {
TTorviVar::TTorviVar(const std::string& AName, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     std::int32_t, TTorviVarScope, TTorviVarTyp, TTorviVarVisibility, TTorviVarAccessType,
                     bool, bool, const std::string&, const Variant&)
    : fName(AName) {
}
std::int32_t TTorviVar::RealAddress() const {
    return 0;
}
std::string TTorviVar::FullName() const {
    return fName;
}
Variant TTorviVar::Value() const {
    return fValue;
}
void TTorviVar::SetValue(const Variant&) {
}
double TTorviVar::ValueFloat() const {
    return 0;
}
std::int32_t TTorviVar::TorviValue() const {
    return fTorviValue;
}
void TTorviVar::SetTorviValue(std::int32_t) {
}
void TTorviVar::Assign(const TTorviVar*) {
}
void TTorviVar::ValueForPLC(const Variant&) {
}
Variant TorviValueFromVariant(const Variant& AValue, TTorviVarTyp) {
    return AValue;
}
TTorviVarList::~TTorviVarList() {
    Clear();
}
std::unique_ptr<TStringList> TTorviVarList::Strings() const {
    return nullptr;
}
std::int32_t TTorviVarList::Add(TTorviVar*) {
    return -1;
}
std::int32_t TTorviVarList::Add(std::unique_ptr<TTorviVar>) {
    return -1;
}
TTorviVar* TTorviVarList::GetItem(std::int32_t) const {
    return nullptr;
}
std::int32_t TTorviVarList::IndexOf(const TTorviVar*) const {
    return -1;
}
std::int32_t TTorviVarList::Remove(const TTorviVar*) {
    return -1;
}
std::int32_t TTorviVarList::DeleteAndFree(TTorviVar*) {
    return -1;
}
void TTorviVarList::Clear() {
}
void TTorviVarList::ClearWithoutFree() {
}
std::unique_ptr<TTorviVarList> TTorviVarList::SubsetVars(TTorviVarStorage, bool) const {
    return nullptr;
}
std::unique_ptr<TTorviVarList> TTorviVarList::CompactArrays() const {
    return nullptr;
}
TTorviVar* TTorviVarList::FindByName(const std::string&) const {
    return nullptr;
}
TTorviVar* TTorviVarList::FindByFullName(const std::string&) const {
    return nullptr;
}
std::unique_ptr<TTorviVarList> TTorviVarList::FindAllByName(const std::string&) const {
    return nullptr;
}
std::unique_ptr<TStringList> TTorviVarList::GetVarNames(TTorviVarVisibilitySet,
                                                        TTorviVarAccessTypeSet) const {
    return nullptr;
}
void TTorviVarList::LoadFromStr(const TStringList&, std::int32_t, bool) {
}
void TTorviVarList::LoadFromText(std::string_view, std::int32_t, bool) {
}
void TTorviVarList::LoadFromFile(const std::string&, std::int32_t) {
}
void TTorviVarList::LoadFromStream(TMemoryStream&, std::int32_t) {
}
void TTorviVarList::SaveToALC(const std::string&, std::int32_t) const {
}
void TTorviVarList::SaveToXML(const std::string&, std::int32_t) const {
}
std::string TTorviVarList::AlcText(std::int32_t) const {
    return {};
}
std::string TTorviVarList::XmlText(std::int32_t) const {
    return {};
}
} // namespace torvi
