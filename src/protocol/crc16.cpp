#include "protocol/crc16.h"

namespace quil {

namespace {

constexpr int kSlices = 16;  // bytes folded into the CRC per step of the main loop

// v[0] is the classic byte table: v[0][i] is the CRC register after feeding byte i into a
// register of 0 (as its high byte). v[k][i] is v[0][i] followed by k zero bytes, so that
// sixteen bytes can be folded in at once with independent lookups.
struct CrcTables {
    uint16_t v[kSlices][256];
    constexpr CrcTables() : v{} {
        for (int i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            v[0][i] = crc;
        }
        for (int k = 1; k < kSlices; ++k)
            for (int i = 0; i < 256; ++i) {
                const uint16_t prev = v[k - 1][i];
                v[k][i] = static_cast<uint16_t>((prev << 8) ^ v[0][prev >> 8]);
            }
    }
};
constexpr CrcTables kTables;

}  // namespace

uint16_t Crc16(const uint8_t* data, uint16_t length, uint16_t initial) {
    const auto& t = kTables.v;
    unsigned crc = initial;
    unsigned left = length;
    // Sixteen bytes per step: the register meets the first two, the others only shift.
    for (; left >= kSlices; left -= kSlices, data += kSlices) {
        crc = t[15][(crc >> 8) ^ data[0]] ^ t[14][(crc & 0xFF) ^ data[1]] ^ t[13][data[2]] ^
              t[12][data[3]] ^ t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^
              t[7][data[8]] ^ t[6][data[9]] ^ t[5][data[10]] ^ t[4][data[11]] ^ t[3][data[12]] ^
              t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]];
    }
    for (; left > 0; --left, ++data) crc = ((crc << 8) & 0xFFFF) ^ t[0][(crc >> 8) ^ *data];
    return static_cast<uint16_t>(crc);
}

}  // namespace quil
