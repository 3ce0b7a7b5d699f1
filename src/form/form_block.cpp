// The form download block: the request frame of command 0x21 with five bracketed groups.
#include <cmath>
#include <cstring>
#include <limits>

#include "form/form_records.h"

namespace quil {

namespace {

// Byte offsets of the values in the block.
constexpr int kLayoutAt = 9;
constexpr int kStarAt = 15;
constexpr int kHAt = 22;
constexpr int kCAt = 27;

constexpr uint8_t kTemplate[CFormBlock::kSize] = {
    0xFA, 0x21, 0x19, 0x00,                   // request lead, command, payload length 25
    '[',  'B',  ']',                          // the empty B group
    '[',  'L',  0x00, 0x00, 0x00, ']',        // row count and the two layout values
    '[',  '*',  0x00, 0x00, 0x00, 0x00, ']',  // value1, value2 x 10000, value3
    '[',  'H',  0xFF, 0xFF, ']',              // hValue
    '[',  'C',  0xFF, ']'};                   // cValue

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

CFormBlock::CFormBlock() { std::memcpy(bytes, kTemplate, kSize); }

void CFormBlock::SetLayoutGroup(int32_t rowCount, int32_t value2, int32_t value3) {
    bytes[kLayoutAt] = Low8(rowCount);
    bytes[kLayoutAt + 1] = Low8(value2);
    bytes[kLayoutAt + 2] = Low8(value3);
}

void CFormBlock::SetStarGroup(int32_t value1, double value2, int32_t value3) {
    int32_t n = ScaledValue2(value2);
    bytes[kStarAt] = Low8(value1);
    bytes[kStarAt + 1] = Low8(n);
    bytes[kStarAt + 2] = Low8(n / 256);
    bytes[kStarAt + 3] = Low8(value3);
}

void CFormBlock::SetHGroup(uint16_t value) {
    bytes[kHAt] = static_cast<uint8_t>(value);
    bytes[kHAt + 1] = static_cast<uint8_t>(value >> 8);
}

void CFormBlock::SetCGroup(uint8_t value) { bytes[kCAt] = value; }

int CFormBlock::CopyBlock(uint8_t* out) const {
    std::memcpy(out, bytes, kSize);
    return kSize;
}

}  // namespace quil
