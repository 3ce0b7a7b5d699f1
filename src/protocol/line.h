// The line to the reader as the exchanges see it: the port in use and what the last failed
// exchange left on it. A reply that came too late for its own exchange can still be on its
// way; the next exchange first waits for the line to go quiet, so that a late reply is never
// taken as the answer to a later request.
#pragma once

#include <chrono>
#include <cstdint>

#include "port/port.h"

namespace quil {

// Kept by the reader object between exchanges. Set by a failed read or a bad reply, used up
// by the next exchange on the same port.
struct CLineState {
    const CPort* port = nullptr;  // the port the failure happened on
    bool unsettled = false;
    std::chrono::steady_clock::time_point failedAt{};
    int windowMs = 0;  // the failed read's time-out plus the line time of its longest reply
    int tailMs = 0;    // the line time of that reply alone
};

// A port and, where the caller keeps one, its line state. Made from a bare port (tests, the
// search) it remembers nothing, and exchanges behave as if every one before had succeeded.
struct CLine {
    CLine(CPort* p) : port(p) {}  // NOLINT: a bare port is a line without memory
    CLine(CPort* p, CLineState* s) : port(p), state(s) {}
    CPort* port = nullptr;
    CLineState* state = nullptr;
};

// Quiet gap that ends a late reply: longer than the USB chip's 16 ms latency timer and any
// pause a reader leaves inside one reply.
constexpr int kSettleGapMs = 50;
// The sink the settling reads discard into.
constexpr int kSettleChunk = 256;
// The most reads one drain makes. The longest drain (the largest time-out, and twice the line
// time of 255 x 255 raw rows) is about 14.3 s: fewer than 300 slices of kSettleGapMs.
constexpr int kSettleMaxReads = 400;

// The two operations through which every byte of every exchange passes: the port's write
// and timed read, each written to the byte trace (protocol/trace.h) when it is on. A read
// made only to let a late reply pass is marked `discarded`.
int Transmit(CLine line, const uint8_t* bytes, int length);
int Receive(CLine line, uint8_t* to, int count, int timeoutMs, bool discarded = false);

// Records that an exchange on the line failed while waiting for up to `longestReply` bytes
// with a time-out of `timeoutMs`.
void Unsettle(CLine line, int timeoutMs, int longestReply);

// Before an exchange: when the last one failed, reads and discards until no byte has come
// for kSettleGapMs after a late reply, or for the rest of the failed exchange's window when
// nothing comes; bounded by that window plus the reply's line time once more (counted by the
// reads' time-outs and on the clock), and by kSettleMaxReads reads. Costs nothing after a
// success or once the window has passed.
void Settle(CLine line);

// Forgets any failure (a new connection, a closed port).
inline void ForgetLine(CLineState& state) { state = CLineState{}; }

}  // namespace quil
