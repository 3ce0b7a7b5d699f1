/*
 * Writes requests, replies and outcomes as text lines to the sink StartTrace chose. Begin puts the
 * time, direction and command into a shared line buffer, the caller adds hex and counts, and End
 * adds the newline and flushes. The command is remembered from the last request, so a request must
 * be traced before its reply for the reply to carry the right name.
 */
#include "protocol/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/commands.h"

namespace quil {

CTraceSink g_traceSink;

namespace {

// One line is built here and written whenever it fills: a frame of any length goes out
// through this fixed buffer, nothing is allocated.
constexpr int kLineBuffer = 512;
char g_line[kLineBuffer];
int g_used = 0;
uint8_t g_code = 0;  // the command of the last request; the reads that follow answer it

void Flush() {
    if (g_used > 0) WriteTrace(g_traceSink.os, g_line, g_used);
    g_used = 0;
}

void Put(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        // The flush comes before the store, so the index stays below 512; a full buffer waits for
        // the next character or for End.
        if (g_used == kLineBuffer) Flush();
        g_line[g_used++] = text[i];
    }
}

void PutText(const char* text) { Put(text, static_cast<int>(std::strlen(text))); }

void PutFormat(const char* format, long a, long b = 0, long c = 0) {
    char text[96];
    const int n = std::snprintf(text, sizeof text, format, a, b, c);
    // snprintf returns the length it wanted, not what it stored, so a cut text is limited to its
    // 95 stored characters.
    if (n > 0) Put(text, n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1);
}

// "2026-12-23T19:30:05.123456Z > 0x24 start read:"
void Begin(char direction) {
    char clock[32];
    TraceClock(clock, sizeof clock);
    PutText(clock);
    const char head[4] = {' ', direction, ' ', 0};
    PutText(head);
    PutFormat("0x%02lX ", g_code);
    PutText(proto::CommandName(g_code));
    PutText(":");
}

void PutHex(const uint8_t* bytes, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        const char hex[3] = {' ', kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
        // The three characters have no closing zero, so the count is passed; 0xA5 gives " A5".
        Put(hex, 3);
    }
}

void End() {
    Put("\n", 1);
    Flush();
}

// QUIL_TRACE is read once, when the library is loaded.
struct CTraceAtLoad {
    CTraceAtLoad() {
        const char* where = std::getenv("QUIL_TRACE");
        if (where == nullptr || where[0] == '\0') return;
        if (StartTrace(where)) return;
        char text[160];
        const int n =
            std::snprintf(text, sizeof text,
                          "quil: QUIL_TRACE=%.80s refused: a symbolic link, not a regular "
                          "file, or not writable; no trace\n",
                          where);
        // The sink is still off after a refusal, so the message goes straight to stderr.
        if (n > 0) WriteTrace(TraceStderr(), text, n < 160 ? n : 159);
    }
};
// Constructing this object during static initialisation is what starts the trace.
const CTraceAtLoad g_traceAtLoad;

}  // namespace

void NoteTraceCommand(const uint8_t* bytes, int length) {
    // Bytes that are too short or lack the request lead keep the previous command.
    if (length >= 2 && bytes != nullptr && bytes[0] == proto::kRequestLead) g_code = bytes[1];
}

void WriteTraceRequest(const uint8_t* bytes, int asked, int sent) {
    if (!Tracing()) return;
    NoteTraceCommand(bytes, asked);
    Begin('>');
    // The dump shows the whole request even when the port took fewer bytes; the count behind it
    // tells the difference.
    if (bytes != nullptr && asked > 0) PutHex(bytes, asked);
    PutFormat(" (%ld of %ld bytes sent)", sent, asked);
    End();
}

void WriteTraceReply(const uint8_t* bytes, int asked, int got, int timeoutMs, bool discarded) {
    if (!Tracing()) return;
    Begin('<');
    if (bytes != nullptr && got > 0) PutHex(bytes, got);
    if (discarded)
        PutFormat(" (%ld bytes discarded within %ld ms)", got, timeoutMs);
    else
        PutFormat(" (%ld of %ld bytes within %ld ms)", got, asked, timeoutMs);
    End();
}

void WriteTraceOutcome(int32_t error) {
    if (!Tracing()) return;
    Begin('=');
    if (error == 0)
        PutText(" ok, error 0");
    else
        PutFormat(" failed, error %ld", error);
    End();
}

bool StartTrace(const char* where) {
    // Any running trace ends first, so a refused start leaves tracing off.
    StopTrace();
    if (where == nullptr || where[0] == '\0') return false;
    if (std::strcmp(where, "stderr") == 0) {
        g_traceSink.os = TraceStderr();
        g_traceSink.ownsFile = false;
        return true;
    }
    const intptr_t os = OpenTraceFile(where);
    if (os == -1) return false;
    g_traceSink.os = os;
    g_traceSink.ownsFile = true;
    return true;
}

void StopTrace() {
    // The file must be closed before the reset below, which drops its descriptor.
    if (g_traceSink.ownsFile) CloseTraceFile(g_traceSink.os);
    g_traceSink = CTraceSink{};
    g_used = 0;
    g_code = 0;
}

}  // namespace quil
