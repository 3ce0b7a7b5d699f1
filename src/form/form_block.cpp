// The payload of the form download: five bracketed groups of values taken from the forms.
#include <cmath>
#include <cstring>
#include <limits>

#include "form/form_records.h"

namespace quil {

namespace {

// Byte offsets of the values in the payload.
constexpr int kLayoutAt = 5;
constexpr int kStarAt = 11;
constexpr int kHAt = 18;
constexpr int kCAt = 23;

constexpr uint8_t kTemplate[CFormBlock::kPayloadSize] = {
    '[', 'B', ']',                          // the empty B group
    '[', 'L', 0x00, 0x00, 0x00, ']',        // row count and the two layout values
    '[', '*', 0x00, 0x00, 0x00, 0x00, ']',  // value1, value2 x 10000, value3
    '[', 'H', 0xFF, 0xFF, ']',              // hValue
    '[', 'C', 0xFF, ']'};                   // cValue

uint8_t Low8(int32_t n) { return static_cast<uint8_t>(static_cast<uint32_t>(n)); }

// value2 x 10000 truncated toward zero. A product outside the 32-bit range saturates and
// NaN gives 0, so the conversion is always defined.
int32_t ScaledValue2(double value2) {
    double product = value2 * 10000.0;
    if (std::isnan(product)) return 0;
    if (product >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (product <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(product);
}

}  // namespace

CFormBlock::CFormBlock() { std::memcpy(payload, kTemplate, kPayloadSize); }

void CFormBlock::SetLayoutGroup(int32_t rowCount, int32_t value2, int32_t value3) {
    payload[kLayoutAt] = Low8(rowCount);
    payload[kLayoutAt + 1] = Low8(value2);
    payload[kLayoutAt + 2] = Low8(value3);
}

void CFormBlock::SetStarGroup(int32_t value1, double value2, int32_t value3) {
    int32_t n = ScaledValue2(value2);
    payload[kStarAt] = Low8(value1);
    payload[kStarAt + 1] = Low8(n);
    payload[kStarAt + 2] = Low8(n / 256);
    payload[kStarAt + 3] = Low8(value3);
}

void CFormBlock::SetHGroup(uint16_t value) {
    payload[kHAt] = static_cast<uint8_t>(value);
    payload[kHAt + 1] = static_cast<uint8_t>(value >> 8);
}

void CFormBlock::SetCGroup(uint8_t value) { payload[kCAt] = value; }

}  // namespace quil
