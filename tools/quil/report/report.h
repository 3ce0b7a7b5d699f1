// The batch report: static HTML pages with their pictures in one directory.
#pragma once

#include <string>

#include "tools/quil/marking/batch.h"

namespace quil::cli::report {

// Writes index.html, a page per sheet and the pictures into `dir` (made when missing).
bool WriteReport(const marking::Batch& batch, const std::string& dir, std::string* error);

}  // namespace quil::cli::report
