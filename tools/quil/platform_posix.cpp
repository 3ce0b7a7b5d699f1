#include <cstdio>

#include "tools/quil/platform.h"

namespace quil::cli {

void StartProgram(int&, char**&) {}

std::string DefaultFontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

bool RenameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace quil::cli
