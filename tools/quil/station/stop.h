// Stopping a reading run: the first SIGINT or SIGTERM (on Windows Ctrl-C, Ctrl-Break or the
// console window closed) asks the run to stop after the sheet in progress; the second ends the
// process at once (exit 130), leaving the rows already written. stop_posix.cpp and
// stop_win32.cpp are the two platforms.
#pragma once

namespace quil::cli::station {

constexpr int kExitInterrupted = 130;

// Installs the handlers; `notice` is written to standard error at the first signal.
void InstallStopHandlers(const char* notice);
// Puts the default handlers back.
void RemoveStopHandlers();
bool StopRequested();
// Sleeps up to `ms` milliseconds, less when a stop is asked for.
void PauseUnlessStopped(int ms);

}  // namespace quil::cli::station
