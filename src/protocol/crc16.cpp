#include "protocol/crc16.h"

namespace quil {

namespace {
struct CrcTable {
    uint16_t v[256];
    constexpr CrcTable() : v{} {
        for (int i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            v[i] = crc;
        }
    }
};
constexpr CrcTable kTable;
}  // namespace

uint16_t Crc16(const uint8_t* data, uint16_t length, uint16_t initial) {
    uint16_t crc = initial;
    for (uint16_t i = 0; i < length; ++i) {
        uint8_t index = static_cast<uint8_t>((crc >> 8) ^ data[i]);
        crc = static_cast<uint16_t>((crc << 8) ^ kTable.v[index]);
    }
    return crc;
}

}  // namespace quil
