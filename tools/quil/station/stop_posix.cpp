#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "tools/quil/output_file.h"
#include "tools/quil/station/outputs.h"
#include "tools/quil/station/stop.h"

namespace quil::cli::station {

namespace {

volatile sig_atomic_t g_stops = 0;
const char* g_notice = "";

void OnStop(int) {
    if (++g_stops == 1) {
        ssize_t ignored = ::write(STDERR_FILENO, g_notice, std::strlen(g_notice));
        (void)ignored;
        return;
    }
    // Every row written so far is already in its file; only files not yet in place go.
    RemovePendingOutputs();
    ::_exit(kExitInterrupted);
}

void Handle(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

void InstallStopHandlers(const char* notice) {
    g_notice = notice;
    g_stops = 0;
    Handle(OnStop);
}

void RemoveStopHandlers() { Handle(SIG_DFL); }

bool StopRequested() { return g_stops > 0; }

}  // namespace quil::cli::station
