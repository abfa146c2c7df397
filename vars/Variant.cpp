#include "Variant.h"

namespace torvi {
bool TryVariantToInt32(const Variant&, std::int32_t& r) {
    r = 0;
    return false;
}
bool TryVariantToSingle(const Variant&, float& r) {
    r = 0;
    return false;
}
bool TryVariantToDouble(const Variant&, double& r) {
    r = 0;
    return false;
}
std::int32_t VariantToInt32(const Variant&) {
    throw EVariantError("not yet");
}
float VariantToSingle(const Variant&) {
    throw EVariantError("not yet");
}
double VariantToDouble(const Variant&) {
    throw EVariantError("not yet");
}
const char* VariantKindName(const Variant&) {
    return "";
}
} // namespace torvi
