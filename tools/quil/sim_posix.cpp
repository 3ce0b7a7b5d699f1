// quil sim: the virtual reader, the same code as the quil-sim program.
#include <string>
#include <vector>

#include "sim/sim_main.h"
#include "tools/quil/commands.h"

namespace quil::cli {

int RunSim(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("quil sim")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return quil::sim::SimMain(static_cast<int>(argv.size()) - 1, argv.data());
}

}  // namespace quil::cli
