// quil sim: its footer. main hands "sim" and what follows to the virtual reader before it
// parses, so its help (quil sim --help) is the virtual reader's own.
#include <CLI/CLI.hpp>

#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"

namespace quil::cli {

CommandRun AddSim(CLI::App* sim) {
    sim->footer(
        "Examples:\n"
        "  quil sim --deck " QUIL_SAMPLE("decks/demo.deck") "\n"
        "  quil sim --help");
    // Never parsed here: main hands "sim" and what follows to the virtual reader first.
    return [] { return kExitUsage; };
}

}  // namespace quil::cli
