/*
 * Converts serial numbers, user data blocks and versions between their bytes on the line and the
 * form callers use, and runs the serial exchange. The byte helpers work only on buffers passed in
 * and keep no state. ReadSerialText sends the request, checks the first two reply bytes and hands
 * the reply to SerialFromReply, which unscrambles it when needed.
 */
#include "protocol/identity.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "protocol/commands.h"
#include "protocol/crc16.h"
#include "protocol/exchange.h"
#include "protocol/scrambler.h"

namespace quil::proto {

namespace {
// strnlen without relying on POSIX.
int BoundedLength(const char* text, int most) {
    int n = 0;
    while (n < most && text[n] != '\0') ++n;
    return n;
}
}  // namespace

int SerialFromReply(const uint8_t* reply, char* text) {
    const uint8_t* serial = reply + kSerialOffset;
    char area[kSerialTextMax + 1] = {};
    if (IsPlainSerial(serial)) {
        std::memcpy(area, serial, kSerialTextMax);
    } else {
        // Unscramble works in place, so a copy keeps the const reply unchanged. Only 8 bytes are
        // filled here; the zeros behind them in area end the text.
        uint8_t bytes[kSerialSize];
        std::memcpy(bytes, serial, kSerialSize);
        Unscramble(bytes, kSerialSize, kScrambleSerial);
        std::memcpy(area, bytes, kSerialSize);
    }
    const int length = BoundedLength(area, kSerialTextMax);
    std::memcpy(text, area, static_cast<size_t>(length));
    text[length] = '\0';
    return length;
}

uint16_t UserBlockCheck(const uint8_t* scrambledSerial, const uint8_t* scrambledBlock) {
    // The serial's CRC seeds the block's, so the result equals one run over 136 adjoining bytes.
    const uint16_t head = Crc16(scrambledSerial, kSerialSize, 0);
    return Crc16(scrambledBlock, kUserBlockSize, head);
}

void BuildUserBlockRequest(const uint8_t* block, const uint8_t* serial, uint8_t* request) {
    uint8_t* body = request + 2;
    request[0] = kRequestLead;
    request[1] = kWriteUserBlock;
    std::memcpy(body, block, kUserBlockSize);
    // The body must be scrambled before UserBlockCheck runs, because the check covers the
    // scrambled bytes.
    Scramble(body, kUserBlockSize, kScrambleBlock);
    uint8_t key[kSerialSize];
    std::memcpy(key, serial, kSerialSize);
    Scramble(key, kSerialSize, kScrambleSerial);
    // The check value lands at request offsets 130 and 131, low byte first: 2 + 128 = 130.
    PutLe16(body + kUserBlockSize, UserBlockCheck(key, body));
}

void DecodeUserBlock(const uint8_t* data, uint8_t* out) {
    uint8_t area[kUserBlockSize];
    std::memcpy(area, data, kUserBlockSize);
    if (!IsPlainBlock(area)) Unscramble(area, kUserBlockSize, kScrambleBlock);
    std::memcpy(out, area, kUserBlockSize);
    out[kUserBlockSize] = 0;
}

int FormatVersion(uint8_t major, uint8_t minor, char* text) {
    return std::snprintf(text, kVersionTextMax, kVersionFormat, major, minor);
}

double VersionNumber(const char* text) {
    double value = 0;
    // The bound keeps the parse inside 8 characters even when no zero ends the text.
    const char* end = text + BoundedLength(text, kVersionTextMax);
    // from_chars reads the C locale's decimal point whatever the process locale is.
    if (std::from_chars(text, end, value, std::chars_format::fixed).ec != std::errc()) return 0;
    return value;
}

int ReadSerialText(CLine line, int32_t& error, char* text) {
    if (!SendRequest(line, error, SlotOf(kReadSerial).bytes, 2)) return -1;
    // One byte more than the reply, so a text running to the reply's end stays terminated.
    uint8_t reply[kSerialReply + 1] = {};
    if (Receive(line, reply, kSerialReply, kTimeoutShort) <= 0 || reply[0] != kReplyLead ||
        reply[1] != kReadSerial) {
        // A late reply may still arrive, so the next exchange is made to drain it first.
        Unsettle(line, kTimeoutShort, kSerialReply);
        Fail(error);
        return -1;
    }
    return SerialFromReply(reply, text);
}

}  // namespace quil::proto
