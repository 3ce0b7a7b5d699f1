// The 1 ms timer period through winmm.dll, loaded when first needed: without it the pauses
// keep the system's tick and nothing else changes.
#include "port/timer_win32.h"

#include <windows.h>

namespace quil {

namespace {

struct TimerCalls {
    bool loaded = false;
    TimerPeriodCall begin = nullptr;
    TimerPeriodCall end = nullptr;
};

TimerCalls& Calls() {
    static TimerCalls calls;
    return calls;
}

void LoadWinmm(TimerCalls& calls) {
    calls.loaded = true;
    // Stays loaded for the life of the process: an open line releases its period at unload.
    HMODULE winmm = LoadLibraryA("winmm.dll");
    if (winmm == nullptr) return;
    calls.begin = reinterpret_cast<TimerPeriodCall>(
        reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
    calls.end = reinterpret_cast<TimerPeriodCall>(
        reinterpret_cast<void*>(GetProcAddress(winmm, "timeEndPeriod")));
    if (calls.begin == nullptr || calls.end == nullptr) calls.begin = calls.end = nullptr;
}

}  // namespace

void SetTimerPeriodCalls(TimerPeriodCall begin, TimerPeriodCall end) {
    TimerCalls& calls = Calls();
    calls = TimerCalls{};
    if (begin != nullptr && end != nullptr) {
        calls.loaded = true;
        calls.begin = begin;
        calls.end = end;
    }
}

bool BeginTimerPeriod() {
    TimerCalls& calls = Calls();
    if (!calls.loaded) LoadWinmm(calls);
    return calls.begin != nullptr && calls.begin(kTimerPeriodMs) == 0;
}

void EndTimerPeriod() {
    TimerCalls& calls = Calls();
    if (calls.end != nullptr) calls.end(kTimerPeriodMs);
}

}  // namespace quil
