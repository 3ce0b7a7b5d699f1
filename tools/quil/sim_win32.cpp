// quil sim on Windows: the virtual reader speaks over a pseudo-terminal, which Windows has not.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/quil/commands.h"
#include "tools/quil/text.h"

namespace quil::cli {

int RunSim(const std::vector<std::string>&) {
    std::fprintf(stderr, "%s\n",
                 Tr("quil sim: the virtual reader runs on Linux only (it needs pseudo-terminals).",
                    "quil sim：虚拟阅读机仅能在 Linux 上运行（需要伪终端）。"));
    return kExitFailed;
}

}  // namespace quil::cli
