// The reader's side of a sheet read: start the read, take the status, fetch the frame.
#pragma once

#include <cstdint>

#include "protocol/line.h"

namespace quil {

constexpr int kTransferSize = 8192;  // the read's own buffer for the status and the frame

// Reader status of the reply to 0x24: bytes 2 and 3, each a signed 8-bit value.
int32_t StartReadStatus(const uint8_t* reply);

// The most the payload reads may wait in all for `bytes` bytes: the long time-out plus twice
// their line time, so a reader that trickles its frame is given up in bounded time.
int PayloadDeadlineMs(int bytes);

// Sends FA 24, pauses, takes the status, sends FA 26 and receives the whole sheet data frame
// into `buffer` (kTransferSize bytes, zeroed first). A frame larger than `frameCapacity`
// bytes is refused. On success `length` is L + 12. Fails with error 8 for any transfer fault
// or a payload that misses its deadline, or with the reader's non-zero status.
bool TransferSheet(CLine line, int32_t& error, uint8_t* buffer, int frameCapacity, int& length);

}  // namespace quil
