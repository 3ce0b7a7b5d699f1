// quil cmd: its command strings and footer.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"
#include "tools/quil/text.h"

namespace quil::cli {

// Collects the command strings into one shared vector and hands it whole to RunCmd. As a required
// vector option, COMMAND takes one or more arguments and keeps their typed order: `quil cmd "R/"
// "001"` leaves {"R/", "001"}. The closure's shared pointer keeps the vector alive while the parse
// fills it.
CommandRun AddCmd(CLI::App* cmd) {
    auto options = std::make_shared<std::vector<std::string>>();
    std::vector<std::string>& commands = *options;
    cmd->add_option("COMMAND", commands, Tr("the command strings", "命令字符串"))->required();
    cmd->footer(
        "Examples:\n"
        "  quil cmd \"S " QUIL_SAMPLE("decks/demo-forms.txt") "/\" \"R/\" \"001\"\n"
        "      load a form, read a sheet, print its form letter\n"
        "  quil cmd \"\"\n"
        "      see that the reader answers (OK)\n"
        "One connection for all; the first command that fails ends the run (exit 1).");
    return [options] { return RunCmd(*options); };
}

}  // namespace quil::cli
