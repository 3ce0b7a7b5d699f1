#include "protocol/line.h"

#include <algorithm>

#include "protocol/commands.h"
#include "protocol/trace.h"

namespace quil {

static_assert((proto::kTimeoutStartRead + 2 * proto::LineTimeMs(255 * 255)) / kSettleGapMs + 3 <=
                  kSettleMaxReads,
              "the longest drain fits in its reads");

int Transmit(CLine line, const uint8_t* bytes, int length) {
    const int sent = line.port->Write(bytes, length);
    TraceWrite(bytes, length, sent);
    return sent;
}

int Receive(CLine line, uint8_t* to, int count, int timeoutMs, bool discarded) {
    const int got = line.port->Read(to, count, timeoutMs);
    TraceRead(to, count, got, timeoutMs, discarded);
    return got;
}

void Unsettle(CLine line, int timeoutMs, int longestReply) {
    if (line.state == nullptr || line.port == nullptr) return;
    CLineState& s = *line.state;
    s.port = line.port;
    s.unsettled = true;
    s.failedAt = std::chrono::steady_clock::now();
    s.tailMs = proto::LineTimeMs(std::max(longestReply, 0));
    s.windowMs = std::max(timeoutMs, 0) + s.tailMs;
}

void Settle(CLine line) {
    if (line.state == nullptr || !line.state->unsettled) return;
    CLineState& s = *line.state;
    s.unsettled = false;
    if (s.port != line.port || line.port == nullptr) return;
    const auto since = std::chrono::steady_clock::now() - s.failedAt;
    const long elapsed =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    const long needQuiet = s.windowMs - elapsed;
    if (needQuiet <= 0) return;
    line.port->Purge();
    // Time is counted by the reads' own time-outs (an upper bound of what they waited), so
    // the bound holds whatever the port's clock. Two more bounds hold whatever the port does:
    // the number of reads, and the same cap on the clock for reads that overran their time-outs
    // on a loaded machine. A port whose empty reads come back at once (a line that hung up)
    // ends the drain after its reads' time-outs add up, never spinning until the clock's cap.
    const long capMs = needQuiet + s.tailMs;
    const auto clockCap = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
    uint8_t sink[kSettleChunk];
    long spent = 0, quiet = 0;
    bool heard = false;
    for (int reads = 0; reads < kSettleMaxReads && spent < capMs; ++reads) {
        const long quietLeft = (heard ? kSettleGapMs : needQuiet) - quiet;
        const int slice =
            static_cast<int>(std::min({long{kSettleGapMs}, capMs - spent, quietLeft}));
        const int n = Receive(line, sink, kSettleChunk, slice, true);
        spent += slice;
        if (std::chrono::steady_clock::now() >= clockCap) break;
        if (n > 0) {
            heard = true;
            quiet = 0;
            continue;
        }
        quiet += slice;
        if (heard ? quiet >= kSettleGapMs : quiet >= needQuiet) break;
    }
}

}  // namespace quil
