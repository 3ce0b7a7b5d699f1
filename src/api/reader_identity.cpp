// Reader identity: serial number, user data block, firmware version, total counter.
#include <cstring>

#include "api/reader.h"
#include "base/error_codes.h"
#include "protocol/commands.h"
#include "protocol/exchange.h"
#include "protocol/identity.h"
#include "protocol/scrambler.h"

namespace quil {

namespace {
// A null caller buffer is refused before any traffic.
bool Refuse(int32_t& error) {
    // Returns false so that the bool methods can refuse in one statement; ReadSerial, which
    // returns a length, ignores it and answers -1.
    error = err::kParameter;
    return false;
}
}  // namespace

int CReader::ReadSerial(char* text) {
    if (text == nullptr) {
        Refuse(lastError);
        return -1;
    }
    // The serial is read into a local area first, so a failed exchange leaves the caller's buffer
    // untouched. On success the length plus one byte is copied, the last being the zero: a serial
    // of 8 characters needs 9 bytes.
    char area[proto::kSerialTextMax + 1];
    const int length = proto::ReadSerialText(Line(), lastError, area);
    if (length < 0) return -1;
    std::memcpy(text, area, static_cast<size_t>(length) + 1);
    return length;
}

bool CReader::WriteSerial(const uint8_t* serial) {
    if (serial == nullptr) return Refuse(lastError);
    uint8_t request[2 + proto::kSerialSize] = {proto::kRequestLead, proto::kWriteSerial};
    std::memcpy(request + 2, serial, proto::kSerialSize);
    // Works on the copy in the request, so the caller's serial is unchanged, and starts at byte 2,
    // so the lead and command bytes go out as they are.
    proto::Scramble(request + 2, proto::kSerialSize, proto::kScrambleSerial);
    if (!ExchangeAck(Line(), lastError, request, sizeof request, proto::kTimeoutShort))
        return false;
    lastError = err::kNone;
    return true;
}

bool CReader::WriteUserBlock(const uint8_t* block) {
    if (block == nullptr) return Refuse(lastError);
    // The check value binds the block to the serial; a failed serial read leaves it zero.
    char serial[proto::kSerialTextMax + 1] = {};
    // The result is deliberately unused: the write goes on either way, and an error left here is
    // cleared below once the block is acknowledged.
    proto::ReadSerialText(Line(), lastError, serial);
    uint8_t request[proto::kUserBlockRequest];
    proto::BuildUserBlockRequest(block, reinterpret_cast<const uint8_t*>(serial), request);
    if (!ExchangeAck(Line(), lastError, request, sizeof request, proto::kTimeoutMedium))
        return false;
    lastError = err::kNone;
    return true;
}

bool CReader::ReadUserBlock(uint8_t* out) {
    if (out == nullptr) return Refuse(lastError);
    uint8_t reply[proto::kUserBlockReply];
    if (!ExchangeCode(Line(), lastError, proto::kReadUserBlock, reply, sizeof reply,
                      proto::kTimeoutShort))
        return false;
    // The payload starts after the two leading reply bytes. The caller's buffer is written only
    // once the exchange has succeeded.
    proto::DecodeUserBlock(reply + 2, out);
    return true;
}

bool CReader::ReadVersion(char* text) {
    if (text == nullptr) return Refuse(lastError);
    uint8_t reply[proto::kWordReply];
    if (!ExchangeCode(Line(), lastError, proto::kVersion, reply, sizeof reply,
                      proto::kTimeoutShort))
        return false;
    proto::FormatVersion(reply[2], reply[3], text);
    lastError = err::kNone;
    return true;
}

// A failed exchange also returns 0, so the return value alone does not tell it from a count of
// zero.
int32_t CReader::ReadTotal() {
    uint8_t reply[proto::kDwordReply];
    if (!ExchangeCode(Line(), lastError, proto::kTotalCounter, reply, sizeof reply,
                      proto::kTimeoutShort))
        return 0;
    return static_cast<int32_t>(Le32(reply + 2));
}

}  // namespace quil
