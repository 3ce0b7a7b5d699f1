/*
 * Implements the platform interface with POSIX calls; the arguments need no conversion, so they
 * stay as the program received them.
 */
#include <unistd.h>

#include <cstdio>

#include "port/candidates.h"
#include "tools/quil/commands.h"
#include "tools/quil/platform.h"
#include "tools/quil/text.h"

namespace quil::cli {

void StartProgram(int&, char**&) {}

std::string SearchedDevices() {
    std::string out;
    // Two families x and y give "/dev/x*, /dev/y*"; only the first goes without the comma.
    for (int i = 0; i < kSerialFamilyCount; ++i)
        out += std::string(i == 0 ? "" : ", ") + "/dev/" + kSerialFamilies[i] + "*";
    return out;
}

const char* PlatformPortExample() { return "  QUIL_SERIAL_PORTS=/dev/ttyUSB0 quil info"; }

std::string DefaultFontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool RenameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace quil::cli
