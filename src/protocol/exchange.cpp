/*
 * Builds the reader's exchanges in layers: SendRequest and ReceiveData do the line work,
 * ReceiveReply adds the head check, Exchange joins both halves, and the remaining helpers
 * interpret the reply word. A failure at a lower layer has already set the error and is just
 * passed up as false. Success leaves `error` untouched except in ExchangeStatus, which stores the
 * status even when it is 0. StopReadSequence stands apart and runs its own steps.
 */
#include "protocol/exchange.h"

#include <cstring>

#include "base/error_codes.h"
#include "protocol/commands.h"
#include "protocol/trace.h"

namespace quil {

namespace {
// A reply that came short or wrong: the rest of it, or all of it, may still be on its way.
bool FailUnsettled(CLine line, int32_t& error, int timeoutMs, int longestReply) {
    Unsettle(line, timeoutMs, longestReply);
    return Fail(error);
}
}  // namespace

bool SendRequest(CLine line, int32_t& error, const uint8_t* request, int length, bool purge) {
    if (line.port == nullptr) {
        TraceRequestWithoutPort(request, length);
        return Fail(error);
    }
    if (purge) {
        // Settling comes before the purge: late bytes of an earlier reply that arrived after the
        // purge would be read as the start of the new one.
        Settle(line);
        line.port->Purge();
    }
    if (Transmit(line, request, length) != length) return Fail(error);
    return true;
}

// A negative `longestReply` stands for `length`. `data` must have room for `length` bytes, which
// must not be negative because it becomes a size_t.
bool ReceiveData(CLine line, int32_t& error, uint8_t* data, int length, int timeoutMs,
                 int longestReply) {
    if (line.port == nullptr) return Fail(error);
    std::memset(data, 0, static_cast<size_t>(length));
    if (Receive(line, data, length, timeoutMs) != length)
        return FailUnsettled(line, error, timeoutMs, longestReply < 0 ? length : longestReply);
    return true;
}

// `length` must be at least 2, since the first two bytes are always examined.
bool ReceiveReply(CLine line, int32_t& error, uint8_t code, uint8_t* reply, int length,
                  int timeoutMs) {
    if (!ReceiveData(line, error, reply, length, timeoutMs)) return false;
    // A full-length reply with the wrong head may be left over from another command, so the whole
    // expected reply can still follow; hence `length` is passed and not 0.
    if (reply[0] != proto::kReplyLead || reply[1] != code)
        return FailUnsettled(line, error, timeoutMs, length);
    return true;
}

// The expected reply code is taken from request[1], so a request needs at least two bytes. If
// sending fails, nothing is read and `reply` keeps its old content.
bool Exchange(CLine line, int32_t& error, const uint8_t* request, int requestLength, uint8_t* reply,
              int replyLength, int timeoutMs) {
    return SendRequest(line, error, request, requestLength) &&
           ReceiveReply(line, error, request[1], reply, replyLength, timeoutMs);
}

bool ExchangeCode(CLine line, int32_t& error, uint8_t code, uint8_t* reply, int replyLength,
                  int timeoutMs) {
    return Exchange(line, error, proto::SlotOf(code).bytes, 2, reply, replyLength, timeoutMs);
}

bool ExchangeAck(CLine line, int32_t& error, const uint8_t* request, int requestLength,
                 int timeoutMs) {
    uint8_t reply[proto::kWordReply];
    if (!Exchange(line, error, request, requestLength, reply, sizeof reply, timeoutMs))
        return false;
    // The word is low byte first: 01 00 passes, while 00 01 reads as 256 and fails.
    if (Le16(reply + 2) != 1) return FailUnsettled(line, error, timeoutMs, sizeof reply);
    return true;
}

bool ExchangeStatus(CLine line, int32_t& error, uint8_t code, int timeoutMs) {
    uint8_t reply[proto::kWordReply];
    if (!ExchangeCode(line, error, code, reply, sizeof reply, timeoutMs)) return false;
    // Overwrites any earlier error, with 0 on success. A status word of 05 00 gives error 5 and
    // leaves the line settled, because the reply itself was well formed.
    error = Le16(reply + 2);
    TraceOutcome(error);
    return error == 0;
}

// Success does not clear `error`, so a code set before the call survives it.
void StopReadSequence(CLine line, int32_t& error) {
    if (line.port == nullptr) {
        error = err::kCommunication;
        return;
    }
    Settle(line);
    line.port->Purge();
    bool failed = false;
    // No return here: the reply is still read after a short write.
    if (Transmit(line, proto::SlotOf(proto::kStopRead).bytes, 2) != 2) {
        error = err::kCommunication;
        failed = true;
    }
    uint8_t reply[proto::kPlainReply] = {0, 0};
    const bool full = Receive(line, reply, sizeof reply, proto::kTimeoutShort) == 2;
    if (!full || reply[0] != proto::kReplyLead || reply[1] != proto::kStopRead) {
        error = err::kCommunication;
        failed = true;
        Unsettle(line, proto::kTimeoutShort, sizeof reply);
    }
    // Traces once, even if both the write and the reply failed.
    if (failed) TraceOutcome(error);
}

}  // namespace quil
