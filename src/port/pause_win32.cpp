#include <windows.h>

#include "port/pause.h"

namespace quil {

namespace {

LONGLONG Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace

// A Sleep may end a little early, so it is repeated until the performance counter says the
// time has passed.
void PauseAtLeastMs(int ms) {
    if (ms <= 0) return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const LONGLONG end = Ticks() + frequency.QuadPart * ms / 1000;
    for (LONGLONG now = Ticks(); now < end; now = Ticks()) {
        const LONGLONG leftMs = (end - now) * 1000 / frequency.QuadPart;
        Sleep(leftMs > 0 ? static_cast<DWORD>(leftMs) : 0);
    }
}

}  // namespace quil
