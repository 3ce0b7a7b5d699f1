// What the program does differently on each platform (platform_posix.cpp, platform_win32.cpp):
// the command line and the console in UTF-8, the font of pictures, replacing a file by another.
#pragma once

#include <string>

namespace quil::cli {

// Called first in main: on Windows the console shows UTF-8 and argv becomes the command line
// in UTF-8; elsewhere nothing changes.
void StartProgram(int& argc, char**& argv);

// The font of the text in pictures when QUIL_FONT names none: Debian's DejaVu Sans; on
// Windows the copy beside quil.exe (fonts\DejaVuSans.ttf), else the one in the Windows fonts
// folder, else Arial there.
std::string DefaultFontPath();

// How to name the reader's port in QUIL_SERIAL_PORTS, in the language of the messages. The
// ports the search tries are SearchedDevices (commands.h).
const char* PlatformPortExample();

// Standard error is a terminal (a progress line may rewrite itself there).
bool StderrIsTerminal();

// Renames `from` to `to`, replacing a file `to` that exists. False with errno set on failure.
bool RenameOver(const std::string& from, const std::string& to);

}  // namespace quil::cli
