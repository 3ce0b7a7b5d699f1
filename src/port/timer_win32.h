// The system timer period the serial port asks for while a line is open (Windows): 1 ms, so
// that the 3 ms pauses between request bytes last 3 ms and not a whole 15.6 ms tick.
#pragma once

namespace quil {

constexpr unsigned kTimerPeriodMs = 1;

// The calls that request and release a timer period, as winmm's timeBeginPeriod and
// timeEndPeriod (0 = granted). Tests put counting stand-ins here; nullptr puts winmm's back.
using TimerPeriodCall = unsigned(__stdcall*)(unsigned periodMs);
void SetTimerPeriodCalls(TimerPeriodCall begin, TimerPeriodCall end);

// Requests the period: true when granted, and then EndTimerPeriod must follow once.
bool BeginTimerPeriod();
void EndTimerPeriod();

}  // namespace quil
