// The item analysis as worksheets of `quil score --xlsx`: "Options" (one row per question,
// version and option) and "Test" (one row per figure).
#pragma once

#include <xlsxwriter.h>

#include "tools/quil/marking/batch.h"

namespace quil::cli::marking {

// `fixed` keeps text as text; numbers are stored in full and shown through number formats.
void XlsxAnalysis(const Batch& batch, lxw_workbook* book, lxw_format* bold, lxw_format* fixed);

}  // namespace quil::cli::marking
