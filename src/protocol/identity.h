// The reader's identity on the line: serial number, user data block, firmware version and
// total counter. Byte-level helpers (shared with the virtual reader) and the exchanges.
#pragma once

#include <cstdint>

#include "protocol/line.h"

namespace quil::proto {

constexpr int kSerialTextMax = 16;      // a plain serial text fills at most the 16 reply bytes
constexpr int kSerialOffset = 4;        // serial bytes follow FB 48 and two unused bytes
constexpr int kUserBlockRequest = 132;  // FA 51, 128 scrambled bytes, check value
constexpr int kVersionTextMax = 8;      // "255.255" and its zero
constexpr char kVersionFormat[] = "%d.%d";

// Serial text of a serial reply (kSerialReply bytes, missing ones zero): unscrambled when the
// bytes are not plain. Writes at most kSerialTextMax + 1 bytes to text; returns its length.
int SerialFromReply(const uint8_t* reply, char* text);

// Check value of a user data block write: one CRC-16 from 0 over the 8 scrambled serial bytes
// continued over the 128 scrambled block bytes.
uint16_t UserBlockCheck(const uint8_t* scrambledSerial, const uint8_t* scrambledBlock);

// The 132-byte write request for a plain block, bound to the plain 8 serial bytes.
void BuildUserBlockRequest(const uint8_t* block, const uint8_t* serial, uint8_t* request);

// The 128 reply bytes, unscrambled when not plain, and a zero: 129 bytes to out.
void DecodeUserBlock(const uint8_t* data, uint8_t* out);

// "%d.%d" of major and minor, both unsigned; at most kVersionTextMax bytes to text.
int FormatVersion(uint8_t major, uint8_t minor, char* text);

// A version text as a decimal number, the same in every locale; 0 for an empty or
// unreadable text.
double VersionNumber(const char* text);

// The serial exchange: any non-zero reply count is used, missing bytes read as zero.
// On success writes the text (at most 17 bytes) and returns its length; -1 with error 8
// on failure, text untouched.
int ReadSerialText(CLine line, int32_t& error, char* text);

}  // namespace quil::proto
