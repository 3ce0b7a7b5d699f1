// The subcommands of quil as one table: each names itself, says in one line what it does, and
// adds its own options and footer to the command line. main builds the program from the table.
#pragma once

#include <functional>
#include <string>

#include "quil_paths.h"

namespace CLI {
class App;
}

namespace quil::cli {

// What runs a subcommand once the command line is parsed; it answers the exit code.
using CommandRun = std::function<int()>;

struct Command {
    const char* name;
    const char* summary;  // the line quil --help writes for it, in English and in Chinese
    const char* summaryZh;
    // Adds the options, the positionals and the footer to the subcommand, and answers what
    // runs it with the values the parse leaves in them.
    CommandRun (*add)(CLI::App* command);
};

// Every subcommand, in the order quil --help lists them.
struct CommandTable {
    const Command* first;
    const Command* last;
    const Command* begin() const { return first; }
    const Command* end() const { return last; }
};
CommandTable Commands();

// The samples and the documents where an installation puts them; the help names both places.
#define QUIL_SAMPLE(path) QUIL_DATA_DIR "/" path

// An exit code as the help writes it.
inline std::string N(int code) { return std::to_string(code); }

CommandRun AddInfo(CLI::App* info);
CommandRun AddCheck(CLI::App* check);
CommandRun AddPrint(CLI::App* print);
CommandRun AddScan(CLI::App* scan);
CommandRun AddRead(CLI::App* read);
CommandRun AddRender(CLI::App* render);
CommandRun AddCmd(CLI::App* cmd);
CommandRun AddSim(CLI::App* sim);
CommandRun AddScore(CLI::App* score);
CommandRun AddReport(CLI::App* report);
CommandRun AddReview(CLI::App* review);

}  // namespace quil::cli
