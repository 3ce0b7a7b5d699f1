/*
 * Tells the operator which serial ports exist but are closed to this user. The candidate paths are
 * listed afresh, those that exist are kept, and each is judged by the error the reader recorded at
 * its last search, so the report belongs after a search. Messages go to standard error in the
 * chosen language.
 */
#include "tools/quil/station/ports.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "api/reader.h"
#include "port/candidates.h"
#include "tools/quil/commands.h"
#include "tools/quil/text.h"

namespace quil::cli::station {

namespace {

// What the last search met when it opened the path: the system's own reason, not a second
// try at the device.
bool MayOpen(const std::string& path) {
    const int reason = Reader().refusedPorts.ReasonOf(path.c_str());
    // Only these two errors mean a refusal: a port that failed for another reason, such as EBUSY,
    // is not blamed on permissions.
    return reason != EACCES && reason != EPERM;
}

}  // namespace

std::vector<std::string> DeniedPorts(const std::vector<std::string>& candidates,
                                     bool (*allowed)(const std::string&)) {
    if (allowed == nullptr) allowed = MayOpen;
    std::vector<std::string> denied;
    for (const std::string& path : candidates) {
        struct stat st {};
        // stat needs no permission on the device itself, so a port the user cannot open is still
        // seen here; a path that is gone is dropped before `allowed` is asked.
        if (::stat(path.c_str(), &st) == 0 && !allowed(path)) denied.push_back(path);
    }
    return denied;
}

bool ReportDeniedPorts() {
    std::vector<std::string> candidates;
    SerialCandidates(candidates);
    const std::vector<std::string> denied = DeniedPorts(candidates);
    for (const std::string& path : denied)
        std::fprintf(stderr,
                     Tr("quil: %s exists but may not be opened by this user (permission denied).\n",
                        "quil：%s 存在，但当前用户无权打开（权限不足）。\n"),
                     EscapeBytes(path).c_str());
    if (!denied.empty())
        std::fprintf(stderr, "%s\n",
                     Tr("Serial ports belong to the group dialout: add yourself with\n"
                        "  sudo usermod -aG dialout $USER\n"
                        "then log out and in again.",
                        "串口属于 dialout 组：请用以下命令加入该组\n"
                        "  sudo usermod -aG dialout $USER\n"
                        "然后注销并重新登录。"));
    return !denied.empty();
}

}  // namespace quil::cli::station
