// Pauses the reader's timing needs: never shorter than asked, and no longer than the system's
// wake-up latency (pause_posix.cpp: an absolute deadline on the monotonic clock; pause_win32.cpp:
// the performance counter, with the 1 ms timer period an open line holds).
#pragma once

namespace quil {

void PauseAtLeastMs(int ms);

}  // namespace quil
