// Serial ports that exist but that this user may not open.
#pragma once

#include <string>
#include <vector>

namespace quil::cli::station {

// The candidates of the reader search that exist but refuse this user (permission denied).
// `allowed` tells whether the user may read and write a path; by default, whether the last
// search of the program's reader opened it without a permission error.
std::vector<std::string> DeniedPorts(const std::vector<std::string>& candidates,
                                     bool (*allowed)(const std::string&) = nullptr);

// Prints on standard error why each denied candidate was not tried, naming the dialout group.
// True when there was one.
bool ReportDeniedPorts();

}  // namespace quil::cli::station
