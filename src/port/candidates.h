// The serial device names the reader search tries, in order.
#pragma once

#include <string>
#include <vector>

namespace quil {

// Separator of the names in QUIL_SERIAL_PORTS: ':' on POSIX, ';' on Windows.
#ifdef _WIN32
constexpr char kSerialPortsSeparator = ';';
#else
constexpr char kSerialPortsSeparator = ':';
#endif

// The names to try: those of QUIL_SERIAL_PORTS when it is set, otherwise the platform's.
void SerialCandidates(std::vector<std::string>& out);

// The platform's own candidates in ascending order (candidates_posix.cpp, candidates_win32.cpp).
void PlatformSerialCandidates(std::vector<std::string>& out);

}  // namespace quil
