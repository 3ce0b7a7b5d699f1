#include "recognition/read.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "protocol/commands.h"
#include "protocol/error_codes.h"
#include "protocol/exchange.h"
#include "recognition/sheet_image.h"

namespace quil {

namespace {

static_assert(CSheetImage::kFrameCapacity <= kTransferSize, "a frame fits the transfer buffer");
static_assert(CSheetImage::kFrameHead == proto::kSheetHead, "one head length");

bool Fail(int32_t& error) {
    error = err::kCommunication;
    return false;
}

const uint8_t* Request(uint8_t code) { return proto::SlotOf(code).bytes; }

bool TakeStatus(CPort* port, int32_t& error, uint8_t* buffer) {
    if (!SendRequest(port, error, Request(proto::kStartRead), 2)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(proto::kStartReadPauseMs));
    if (!ReceiveReply(port, error, proto::kStartRead, buffer, proto::kWordReply,
                      proto::kTimeoutStartRead))
        return false;
    error = StartReadStatus(buffer);
    return error == 0;
}

// Each read asks for everything still missing. A read that brings nothing means the reader
// has been silent for a whole time-out, and the frame is given up.
bool ReceiveRest(CPort* port, int32_t& error, uint8_t* to, int wanted) {
    int got = 0;
    while (got < wanted) {
        int n = port->Read(to + got, wanted - got, proto::kTimeoutShort);
        if (n <= 0 || n > wanted - got) return Fail(error);
        got += n;
    }
    return true;
}

}  // namespace

int32_t StartReadStatus(const uint8_t* reply) {
    return static_cast<int8_t>(reply[2]) + 256 * static_cast<int8_t>(reply[3]);
}

bool TransferSheet(CPort* port, int32_t& error, uint8_t* buffer, int& length) {
    std::memset(buffer, 0, kTransferSize);
    if (!TakeStatus(port, error, buffer)) return false;
    if (!SendRequest(port, error, Request(proto::kSheetData), 2, false)) return false;
    if (!ReceiveData(port, error, buffer, proto::kSheetHead, proto::kTimeoutLong)) return false;
    const int payload = Le16(buffer + 4) + Le16(buffer + 8);
    // The rest is not read: the purge of the next exchange drops it.
    if (payload + CSheetImage::kFrameOverhead > CSheetImage::kFrameCapacity) return Fail(error);
    if (!ReceiveRest(port, error, buffer + proto::kSheetHead, payload + 2)) return false;
    if (buffer[0] != proto::kReplyLead || buffer[1] != proto::kSheetData) return Fail(error);
    length = payload + CSheetImage::kFrameOverhead;
    return true;
}

}  // namespace quil
