// The commands that are not in the Windows build yet: the review page (cpp-httplib), quil print
// (cairo) and quil scan (OpenCV, poppler). Their libraries have no Windows build from Debian's
// sources here; docs/windows.md says so.
#include <cstdio>

#include "tools/quil/commands.h"
#include "tools/quil/paper.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

int NotOnWindows(const char* english, const char* chinese) {
    std::fprintf(stderr, "%s\n", Tr(english, chinese));
    return kExitFailed;
}

}  // namespace

int RunReview(const ReviewOptions&) {
    return NotOnWindows("quil review: not in the Windows build yet (see docs/windows.md).",
                        "quil review：Windows 版尚未包含此命令（原因见 docs/windows.md）。");
}

int RunPrint(const PrintOptions&) {
    return NotOnWindows("quil print: not in the Windows build yet (see docs/windows.md).",
                        "quil print：Windows 版尚未包含此命令（原因见 docs/windows.md）。");
}

int RunScan(const ScanOptions&) {
    return NotOnWindows("quil scan: not in the Windows build yet (see docs/windows.md).",
                        "quil scan：Windows 版尚未包含此命令（原因见 docs/windows.md）。");
}

}  // namespace quil::cli
