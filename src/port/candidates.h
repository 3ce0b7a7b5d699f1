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

// The environment variable that replaces the platform's candidates.
constexpr const char* kSerialPortsVariable = "QUIL_SERIAL_PORTS";
// At most this many names are tried, from QUIL_SERIAL_PORTS or from the platform; later ones
// are ignored. A name of CCom::kMaxNameLength characters or more is skipped.
constexpr int kMaxSerialCandidates = 256;

// The names to try: those of QUIL_SERIAL_PORTS when it is set (even when it is empty, which
// means no serial port at all), otherwise the platform's.
void SerialCandidates(std::vector<std::string>& out);

// The platform's own candidates in ascending order (candidates_posix.cpp, candidates_win32.cpp).
void PlatformSerialCandidates(std::vector<std::string>& out);

#ifndef _WIN32
// The families of serial device names a POSIX search tries, in its order: USB serial adapters,
// then USB modems (CDC ACM), then built-in UARTs. The program's help is written from this list.
constexpr const char* kSerialFamilies[] = {"ttyUSB", "ttyACM", "ttyS"};
constexpr int kSerialFamilyCount = sizeof kSerialFamilies / sizeof kSerialFamilies[0];

// Where the candidates of a POSIX system come from.
struct SerialCandidateSources {
    const char* devices = "/dev";                                  // the device nodes
    const char* consoles = "/proc/consoles";                       // one console per line
    const char* activeConsoles = "/sys/class/tty/console/active";  // names separated by blanks
};

// The serial device nodes of `sources.devices` (ttyUSB*, ttyACM*, ttyS*), by family in that
// order and by ascending number, without the active system consoles and without the ttyS*
// placeholders that have no UART behind them. PlatformSerialCandidates uses the defaults.
void SerialCandidatesIn(const SerialCandidateSources& sources, std::vector<std::string>& out);
#endif

}  // namespace quil
