// quil info: its footer; it has no options of its own.
#include <CLI/CLI.hpp>

#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"

namespace quil::cli {

CommandRun AddInfo(CLI::App* info) {
    info->footer(
        "Examples:\n"
        "  quil info\n"
        "  QUIL_SERIAL_PORTS=/dev/ttyUSB0:/dev/ttyUSB1 quil info\n"
        "Prints the port, serial number, firmware version, total counter and item count.\n"
        "Exit code 2 when no reader answers.");
    return [] { return RunInfo(); };
}

}  // namespace quil::cli
