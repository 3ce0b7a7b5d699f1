// The Windows serial names, by the platform family the system reports.
#pragma once

#include <string>
#include <vector>

namespace quil {

// Platform id of the NT family, as the version query reports it.
constexpr unsigned long kPlatformNt = 2;

// NT family: the device paths \\.\COM1 .. \\.\COM256; any other family: COM1 .. COM9.
void SerialNamesForPlatform(unsigned long platformId, std::vector<std::string>& out);

// The platform id of the running system; 0 when it cannot be asked.
unsigned long RunningPlatformId();

}  // namespace quil
