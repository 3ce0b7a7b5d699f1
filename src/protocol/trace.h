// The byte trace for support: with QUIL_TRACE=stderr or QUIL_TRACE=/path/file in the
// environment when the library is loaded, every request and reply goes to the trace, one line
// each, with the time, the direction, the command, the bytes in hex and the outcome. Without
// it a transfer costs one test of a flag. The trace never changes what an exchange does: a
// trace that cannot be written is skipped.
#pragma once

#include <cstdint>

namespace quil {

// Where the trace goes: stderr, a file opened for appending, or nowhere.
struct CTraceSink {
    intptr_t os = -1;       // file descriptor or handle; -1 while off
    bool ownsFile = false;  // a file of our own, closed by StopTrace (stderr is not)
};

extern CTraceSink g_traceSink;

inline bool Tracing() { return g_traceSink.os != -1; }

// The lines of the trace; each is called only while tracing (the inline forms below test).
void WriteTraceRequest(const uint8_t* bytes, int asked, int sent);
void WriteTraceReply(const uint8_t* bytes, int asked, int got, int timeoutMs, bool discarded);
void WriteTraceOutcome(int32_t error);
void NoteTraceCommand(const uint8_t* bytes, int length);

// A request going out: `asked` bytes, of which the port took `sent`.
inline void TraceWrite(const uint8_t* bytes, int asked, int sent) {
    if (Tracing()) WriteTraceRequest(bytes, asked, sent);
}
// A request that found no port in use: the failure that follows names its command.
inline void TraceRequestWithoutPort(const uint8_t* bytes, int length) {
    if (Tracing()) NoteTraceCommand(bytes, length);
}
// A read: `asked` bytes within timeoutMs, `got` came. Settling reads are marked discarded.
inline void TraceRead(const uint8_t* bytes, int asked, int got, int timeoutMs, bool discarded) {
    if (Tracing()) WriteTraceReply(bytes, asked, got, timeoutMs, discarded);
}
// The end of an exchange that failed (error 8) or carried a status word: the code it left.
inline void TraceOutcome(int32_t error) {
    if (Tracing()) WriteTraceOutcome(error);
}

// Starts tracing to "stderr" or to a file path, ending any trace before. A file is opened
// for appending, created (mode 0600) when missing, never through a symbolic link and only
// when it is a regular file; false when refused. The library calls it once, at load, with
// the value of QUIL_TRACE.
bool StartTrace(const char* where);
void StopTrace();

// The platform's part (trace_posix.cpp, trace_win32.cpp).
intptr_t OpenTraceFile(const char* path);  // -1 when refused
intptr_t TraceStderr();
void WriteTrace(intptr_t os, const char* text, int length);
void CloseTraceFile(intptr_t os);
// The current time in UTC as "2026-12-23T19:30:05.123456Z" (27 characters and a zero).
void TraceClock(char* out, int size);

}  // namespace quil
