#include <cstdio>

#include "tools/quil/platform.h"
#include "tools/quil/text.h"

namespace quil::cli {

void StartProgram(int&, char**&) {}

const char* PlatformPortsText() {
    return Tr("/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*", "/dev/ttyS*、/dev/ttyUSB*、/dev/ttyACM*");
}

const char* PlatformPortExample() { return "  QUIL_SERIAL_PORTS=/dev/ttyUSB0 quil info"; }

std::string DefaultFontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

bool RenameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace quil::cli
