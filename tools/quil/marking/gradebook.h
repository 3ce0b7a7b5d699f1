// The gradebook: one line per student for a learning platform's grade import or a spreadsheet.
#pragma once

#include <string>
#include <vector>

#include "tools/quil/marking/batch.h"

namespace quil::cli::marking {

// Writes ID,name,score,max,percent,version (UTF-8, a header line, "." as the decimal point) for
// every scored sheet with a whole id (no blank or double mark in it). Ids on more than one sheet
// are left out and named in `skipped`: a platform would take whichever line came last.
bool WriteGradebook(const Batch& batch, const std::string& path, std::vector<std::string>& skipped,
                    std::string* error);

}  // namespace quil::cli::marking
