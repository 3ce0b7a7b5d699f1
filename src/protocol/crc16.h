// CRC-16 with polynomial 0x1021, most significant bit first, no reflection, no final XOR.
// With initial value 0 this is CRC-16/XMODEM. It guards sheet frames and the user data block.
#pragma once

#include <cstdint>

namespace quil {

// Passing the result of one call as `initial` of the next continues over both pieces.
uint16_t Crc16(const uint8_t* data, uint16_t length, uint16_t initial);

}  // namespace quil
