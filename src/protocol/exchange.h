// The command exchange: purge, write the request, read a reply of known length with the
// command's time-out, check it. Every failure leaves error code 8 in `error`, the reader
// object's last error code; a non-zero status word is stored there unchanged. A read that
// times out or a bad reply marks the line unsettled, and the next exchange that purges first
// waits for it to go quiet (protocol/line.h).
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error_codes.h"
#include "port/port.h"
#include "protocol/line.h"
#include "protocol/trace.h"

namespace quil {

// Every failed exchange ends here: error 8, and false for the caller to pass on.
inline bool Fail(int32_t& error) {
    error = err::kCommunication;
    TraceOutcome(error);
    return false;
}

// Purges (unless told not to: then it does not settle the line either) and writes the
// request; the write must report every byte. Without a port nothing is sent. Fails with
// error 8.
bool SendRequest(CLine line, int32_t& error, const uint8_t* request, int length, bool purge = true);

// Reads exactly `length` bytes into `reply` (zero-filled first) within timeoutMs and checks
// that they begin FB `code`. Fails with error 8.
bool ReceiveReply(CLine line, int32_t& error, uint8_t code, uint8_t* reply, int length,
                  int timeoutMs);

// Reads exactly `length` data bytes (no lead check). Fails with error 8. `longestReply` is
// the most the reader could still send for this read (default: `length`).
bool ReceiveData(CLine line, int32_t& error, uint8_t* data, int length, int timeoutMs,
                 int longestReply = -1);

// SendRequest then ReceiveReply.
bool Exchange(CLine line, int32_t& error, const uint8_t* request, int requestLength, uint8_t* reply,
              int replyLength, int timeoutMs);

// Exchange of a command without arguments: its two-byte slot is sent.
bool ExchangeCode(CLine line, int32_t& error, uint8_t code, uint8_t* reply, int replyLength,
                  int timeoutMs);

// Exchange whose 4-byte reply must carry the 16-bit value 1 (FB code 01 00).
bool ExchangeAck(CLine line, int32_t& error, const uint8_t* request, int requestLength,
                 int timeoutMs);

// Exchange of a command without arguments whose 4-byte reply carries a status word at
// bytes 2-3 (unsigned). The status becomes the error code; a non-zero status fails.
bool ExchangeStatus(CLine line, int32_t& error, uint8_t code, int timeoutMs);

// The stop-read sequence: the one command that goes on after a failed step. It writes,
// reads and checks in every case, setting error 8 at each step that fails.
void StopReadSequence(CLine line, int32_t& error);

}  // namespace quil
