#include "ValueText.h"

namespace torvi {
std::string FloatToValueText(double) {
    return {};
}
bool TryReadInteger(std::string_view, std::int32_t&) {
    return false;
}
bool TryReadNumber(std::string_view, double&) {
    return false;
}
} // namespace torvi
