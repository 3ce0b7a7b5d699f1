// Serial port on Windows: exclusive, overlapped access to a COM device, line settings from a
// mode string, a total read time-out set per call, one byte per write with a pause after each.
#include <windows.h>

#include <cstring>

#include "port/com.h"
#include "port/pause.h"
#include "port/timer_win32.h"

namespace quil {

static_assert(sizeof(DCB) == 28, "the device-control block of the Win32 API is 28 bytes");
static_assert(sizeof(HANDLE) <= sizeof(intptr_t), "a HANDLE is kept in an intptr_t");

namespace {

constexpr DWORD kPurgeReceive = PURGE_RXABORT | PURGE_RXCLEAR;  // 0x0A: transmit side untouched

HANDLE AsHandle(intptr_t os) { return reinterpret_cast<HANDLE>(os); }

// Kernel handles carry 32 significant bits on 64-bit Windows too, so the low half identifies
// the port for callers that hold the 32-bit handle; a valid handle is never 0 there.
int32_t ShortHandle(HANDLE h) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(h)); }

// One overlapped transfer on its own manual-reset event. A read is bounded by the port's read
// time-out; a write waits at most waitMs and is then cancelled. Returns the number of bytes
// moved; 0 when the event cannot be made or the call fails.
DWORD Transfer(HANDLE port, bool reading, void* buffer, DWORD count, DWORD waitMs = INFINITE) {
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return 0;
    BOOL done = reading ? ReadFile(port, buffer, count, nullptr, &ov)
                        : WriteFile(port, buffer, count, nullptr, &ov);
    DWORD moved = 0;
    if (done || GetLastError() == ERROR_IO_PENDING) {
        if (!done && WaitForSingleObject(ov.hEvent, waitMs) == WAIT_TIMEOUT) CancelIo(port);
        // After a cancel this returns at once, with what was moved before it.
        if (!GetOverlappedResult(port, &ov, &moved, TRUE)) moved = 0;
    }
    CloseHandle(ov.hEvent);
    return moved;
}

}  // namespace

CCom::~CCom() {
    Close(handle);
    portName.clear();
    settings.clear();
}

int32_t CCom::Open() {
    if (handle != 0) Close(handle);
    osError = 0;
    if (portName.size() >= static_cast<std::size_t>(kMaxNameLength)) return 0;
    char name[kMaxNameLength];
    std::memcpy(name, portName.c_str(), portName.size() + 1);

    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        osError = static_cast<int>(GetLastError());
        return 0;
    }

    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.DCBlength = sizeof dcb;
    BuildCommDCBA(settings.c_str(), &dcb);
    if (!SetCommState(h, &dcb) || ShortHandle(h) == 0) {
        osError = static_cast<int>(GetLastError());
        CloseHandle(h);
        return 0;
    }
    os = reinterpret_cast<intptr_t>(h);
    handle = ShortHandle(h);
    // Held once per open line and given back by Close (the destructor's too, at unload).
    timerPeriodHeld = BeginTimerPeriod();
    return handle;
}

int CCom::DoClose() {
    CloseHandle(AsHandle(os));
    if (timerPeriodHeld) EndTimerPeriod();
    timerPeriodHeld = false;
    os = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    handle = 0;
    return 1;
}

int CCom::DoPurge() { return PurgeComm(AsHandle(os), kPurgeReceive) ? 1 : 0; }

int CCom::DoRead(uint8_t* buffer, int count, int timeoutMs) {
    HANDLE h = AsHandle(os);
    COMMTIMEOUTS t;
    if (!GetCommTimeouts(h, &t)) return 0;
    if (timeoutMs > 0) {
        t.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs);
    } else {
        // All read time-outs 0 would mean "wait for ever"; no time at all means "what is there".
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 0;
    }
    if (!SetCommTimeouts(h, &t)) return 0;
    return static_cast<int>(Transfer(h, true, buffer, static_cast<DWORD>(count)));
}

int CCom::DoWrite(const uint8_t* buffer, int count) {
    HANDLE h = AsHandle(os);
    int total = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t byte = buffer[i];
        // The first byte the line does not take ends the write: the rest would only wait too.
        if (Transfer(h, false, &byte, 1, static_cast<DWORD>(kByteWriteTimeoutMs)) != 1) break;
        ++total;
        PauseAtLeastMs(kBytePauseMs);
    }
    return total;
}

int CCom::DoGetInCount() {
    COMSTAT status;
    std::memset(&status, 0, sizeof status);
    if (!ClearCommError(AsHandle(os), nullptr, &status)) return 0;
    return static_cast<int>(status.cbInQue);
}

int CCom::SetInQueueSize(int32_t size) {
    if (handle == 0) return 0;
    if (!SetupComm(AsHandle(os), static_cast<DWORD>(size), static_cast<DWORD>(outQueueSize)))
        return 0;
    inQueueSize = size;
    return 1;
}

int CCom::SetOutQueueSize(int32_t size) {
    if (handle == 0) return 0;
    if (!SetupComm(AsHandle(os), static_cast<DWORD>(inQueueSize), static_cast<DWORD>(size)))
        return 0;
    outQueueSize = size;
    return 1;
}

}  // namespace quil
