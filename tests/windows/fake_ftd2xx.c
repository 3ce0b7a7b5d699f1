/* The stand-in FTD2XX.dll. Its calls use the standard calling convention, as the driver
 * library's do, so a wrong convention on the caller's side breaks the 32-bit tests. */
#include "fake_ftd2xx.h"

#include <string.h>
#include <windows.h>

/* Simulates one USB device in memory so that driver calls can be tested without hardware. All
   calls share one static state: the control exports set presence and queue the bytes to be read,
   while the FT_ calls change that state and record their arguments. Except for FT_Open, each FT_
   call first checks the handle and leaves the state alone if it is refused. Nothing resets the
   whole state, so written bytes and counters add up for as long as the library stays loaded. */
#define EXPORT __declspec(dllexport)

enum { kOk = 0, kNotFound = 2, kNotOpened = 3 };

static struct FakeFtd2xxState state;
static int device; /* the handle given out is its address */

/* A handle is good only between FT_Open and FT_Close. The address never changes, so the open flag
   is what rejects a handle kept after closing. */
static int Valid(void* h) { return state.open && h == &device; }

EXPORT DWORD WINAPI FT_Open(int index, void** handle) {
    state.openIndex = index;
    /* The index is already recorded by now, so even a refused open shows up in the state. On
       refusal the caller's handle is left untouched. */
    if (!state.present || index != 0 || state.open) return kNotFound;
    state.open = 1;
    *handle = &device;
    return kOk;
}

EXPORT DWORD WINAPI FT_Close(void* h) {
    if (!Valid(h)) return kNotOpened;
    state.open = 0;
    return kOk;
}

EXPORT DWORD WINAPI FT_SetTimeouts(void* h, DWORD readMs, DWORD writeMs) {
    if (!Valid(h)) return kNotOpened;
    state.readTimeout = readMs;
    state.writeTimeout = writeMs;
    return kOk;
}

EXPORT DWORD WINAPI FT_Read(void* h, void* buffer, DWORD count, DWORD* got) {
    DWORD n;
    if (!Valid(h)) return kNotOpened;
    /* A short queue gives a short read with status 0 instead of a wait: asking for 5 with 3
       pending returns 3. */
    n = count < state.pendingCount ? count : state.pendingCount;
    memcpy(buffer, state.pending, n);
    /* The unread bytes move to the front, over an overlapping range, so pending[0] is always the
       next byte to read. */
    memmove(state.pending, state.pending + n, state.pendingCount - n);
    state.pendingCount -= n;
    *got = n;
    return kOk;
}

EXPORT DWORD WINAPI FT_Write(void* h, void* buffer, DWORD count, DWORD* put) {
    DWORD room;
    if (!Valid(h)) return kNotOpened;
    /* Bytes past the capacity are dropped and only the stored number is reported: with 60 held, a
       write of 10 stores 4. */
    room = FAKE_FTD2XX_MAX - state.writtenCount;
    if (count < room) room = count;
    memcpy(state.written + state.writtenCount, buffer, room);
    state.writtenCount += room;
    *put = room;
    return kOk;
}

EXPORT DWORD WINAPI FT_Purge(void* h, DWORD mask) {
    if (!Valid(h)) return kNotOpened;
    state.purgeMask = mask;
    /* Bit 0 drops the bytes waiting to be read. The other bits are only recorded, and the written
       bytes stay. */
    if (mask & 1) state.pendingCount = 0;
    return kOk;
}

EXPORT DWORD WINAPI FT_GetQueueStatus(void* h, DWORD* waiting) {
    if (!Valid(h)) return kNotOpened;
    *waiting = state.pendingCount;
    return kOk;
}

EXPORT DWORD WINAPI FT_SetUSBParameters(void* h, DWORD inSize, DWORD outSize) {
    if (!Valid(h)) return kNotOpened;
    state.usbIn = inSize;
    state.usbOut = outSize;
    return kOk;
}

EXPORT DWORD WINAPI FT_ResetDevice(void* h) {
    if (!Valid(h)) return kNotOpened;
    state.resets++;
    return kOk;
}

EXPORT void FakeFtd2xx_SetPresent(int present) { state.present = present; }

EXPORT void FakeFtd2xx_Feed(const unsigned char* bytes, unsigned long count) {
    /* Feeding appends behind unread bytes and cuts off whatever exceeds the 64-byte buffer. */
    unsigned long room = FAKE_FTD2XX_MAX - state.pendingCount;
    if (count < room) room = count;
    memcpy(state.pending + state.pendingCount, bytes, room);
    state.pendingCount += room;
}

EXPORT void FakeFtd2xx_State(struct FakeFtd2xxState* out) { *out = state; }
