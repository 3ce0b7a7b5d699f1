// The byte scrambler that guards the serial number and the user data block on the line and in
// the reader, its exact inverse, and the tests that tell plain bytes from scrambled ones.
#pragma once

#include <cstdint>

namespace quil::proto {

// One 8-bit number is both the pass count and the seed (kScrambleSerial, kScrambleBlock).
// Scrambles n bytes in place: chain = seed; each pass, byte i ^= chain, chain = byte i.
void Scramble(uint8_t* data, int n, uint8_t number);

// Exact inverse of Scramble for n of 2 or more, in place. n below 1 leaves the bytes.
void Unscramble(uint8_t* data, int n, uint8_t number);

// The 8 serial bytes are plain when each of the first 7 is '0'..'9' or 'A'..'Z'.
bool IsPlainSerial(const uint8_t* serial);

// The 128 block bytes are plain when they hold a run of more than 5 spaces and no byte
// below 0x20.
bool IsPlainBlock(const uint8_t* block);

}  // namespace quil::proto
