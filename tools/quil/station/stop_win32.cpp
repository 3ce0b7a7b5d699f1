#include <windows.h>

#include <cstring>

#include "tools/quil/output_file.h"
#include "tools/quil/station/outputs.h"
#include "tools/quil/station/stop.h"

namespace quil::cli::station {

namespace {

// Windows ends the process soon after the handler of a closed console returns; the handler
// waits this long so that the run can finish its sheet and close its outputs first.
constexpr DWORD kCloseGraceMs = 4500;

volatile LONG g_stops = 0;
const char* g_notice = "";

// Ctrl-C and Ctrl-Break as SIGINT on Linux: the first asks for the stop, the second ends the
// process at once. Closing the console window, logging off and shutting down ask for the stop
// and hold the handler's thread while the run ends; the run's own exit ends the process.
BOOL WINAPI OnStop(DWORD event) {
    if (InterlockedIncrement(&g_stops) == 1) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_notice,
                  static_cast<DWORD>(std::strlen(g_notice)), &written, nullptr);
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
        Sleep(kCloseGraceMs);
        return FALSE;
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        Sleep(kCloseGraceMs);
        return FALSE;
    }
    // Every row written so far is already in its file; only files not yet in place go.
    RemovePendingOutputs();
    ExitProcess(kExitInterrupted);
}

}  // namespace

void InstallStopHandlers(const char* notice) {
    g_notice = notice;
    InterlockedExchange(&g_stops, 0);
    SetConsoleCtrlHandler(OnStop, TRUE);
}

void RemoveStopHandlers() { SetConsoleCtrlHandler(OnStop, FALSE); }

bool StopRequested() { return g_stops > 0; }

}  // namespace quil::cli::station
