// The batch report: static HTML pages with their pictures in one directory.
#pragma once

#include <string>
#include <vector>

#include "tools/quil/marking/batch.h"

namespace quil::cli::report {

// Writes index.html, a page per sheet and the pictures into `dir` (made when missing), each file
// whole, and quil-report.manifest listing them. A directory that holds files is refused, unless
// it holds an earlier report and `force` is set: then exactly the files of its manifest go
// first. No file that is one of `inputs` is removed or written.
bool WriteReport(const marking::Batch& batch, const std::string& dir, bool force,
                 const std::vector<std::string>& inputs, std::string* error);

}  // namespace quil::cli::report
