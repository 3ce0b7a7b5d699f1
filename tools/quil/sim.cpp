// quil sim: the virtual reader. One implementation: the quil-sim program, run in place of this
// one with the same arguments.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/quil/commands.h"

namespace quil::cli {

namespace {
// The directory of this program, from the kernel rather than from argv[0] or PATH.
std::string OwnDirectory() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/'));
}

// Installed, quil-sim lies beside quil; in the build tree, in sim/.
std::string SimProgram() {
    const std::string here = OwnDirectory();
    for (const char* place : {"/quil-sim", "/../../sim/quil-sim"})
        if (::access((here + place).c_str(), X_OK) == 0) return here + place;
    return here + "/quil-sim";
}

}  // namespace

int RunSim(const std::vector<std::string>& args) {
    const std::string program = SimProgram();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::perror(program.c_str());
    return kExitFailed;
}
}  // namespace quil::cli
