#include "protocol/sheet_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/error_codes.h"
#include "port/pause.h"
#include "protocol/commands.h"
#include "protocol/exchange.h"

namespace quil {

namespace {

constexpr int kFrameOverhead = proto::kSheetHead + 2;  // head and CRC

const uint8_t* Request(uint8_t code) { return proto::SlotOf(code).bytes; }

bool TakeStatus(CLine line, int32_t& error, uint8_t* buffer) {
    if (!SendRequest(line, error, Request(proto::kStartRead), 2)) return false;
    PauseAtLeastMs(proto::kStartReadPauseMs);
    if (!ReceiveReply(line, error, proto::kStartRead, buffer, proto::kWordReply,
                      proto::kTimeoutStartRead))
        return false;
    error = StartReadStatus(buffer);
    TraceOutcome(error);
    return error == 0;
}

// Each read asks for everything still missing, with the short time-out or what is left of
// the deadline. A read that brings nothing means the reader has been silent for a whole
// time-out; a read that comes back short has waited its whole time-out, and that time counts
// toward the deadline even where the clock says less.
bool ReceiveRest(CLine line, int32_t& error, uint8_t* to, int wanted, int frameCapacity) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const long deadline = PayloadDeadlineMs(wanted);
    long counted = 0;
    int got = 0;
    while (got < wanted) {
        const long wall = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        const long spent = std::max(counted, wall);
        if (spent >= deadline) break;
        const int slice = static_cast<int>(std::min<long>(proto::kTimeoutShort, deadline - spent));
        const int n = Receive(line, to + got, wanted - got, slice);
        if (n <= 0 || n > wanted - got) break;
        if (n < wanted - got) counted += slice;
        got += n;
    }
    if (got == wanted) return true;
    Unsettle(line, proto::kTimeoutShort, frameCapacity);
    return Fail(error);
}

}  // namespace

int32_t StartReadStatus(const uint8_t* reply) {
    return static_cast<int8_t>(reply[2]) + 256 * static_cast<int8_t>(reply[3]);
}

int PayloadDeadlineMs(int bytes) { return proto::kTimeoutLong + 2 * proto::LineTimeMs(bytes); }

bool TransferSheet(CLine line, int32_t& error, uint8_t* buffer, int frameCapacity, int& length) {
    std::memset(buffer, 0, kTransferSize);
    frameCapacity = std::min(frameCapacity, kTransferSize);
    if (!TakeStatus(line, error, buffer)) return false;
    if (!SendRequest(line, error, Request(proto::kSheetData), 2, false)) return false;
    if (!ReceiveData(line, error, buffer, proto::kSheetHead, proto::kTimeoutLong, frameCapacity))
        return false;
    const int payload = Le16(buffer + 4) + Le16(buffer + 8);
    // The rest is not read: the next exchange lets it pass and purges it.
    if (payload + kFrameOverhead > frameCapacity) {
        Unsettle(line, proto::kTimeoutShort, frameCapacity);
        return Fail(error);
    }
    if (!ReceiveRest(line, error, buffer + proto::kSheetHead, payload + 2, frameCapacity))
        return false;
    if (buffer[0] != proto::kReplyLead || buffer[1] != proto::kSheetData) {
        Unsettle(line, proto::kTimeoutShort, frameCapacity);
        return Fail(error);
    }
    length = payload + kFrameOverhead;
    return true;
}

}  // namespace quil
