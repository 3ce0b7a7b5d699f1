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
// The index and the long lists are paged (500 sheets or review entries a page); the sheets'
// pages are written one sheet at a time, and a batch that did not keep its sheets' fields and
// rasters has them read again from its results files. The sheets' pages and pictures are made
// on `threads` threads; the files are the same on any number. Progress shows unless `quiet`.
bool WriteReport(const marking::Batch& batch, const std::string& dir, bool force,
                 const std::vector<std::string>& inputs, std::string* error, bool quiet = true,
                 unsigned threads = 1);

}  // namespace quil::cli::report
