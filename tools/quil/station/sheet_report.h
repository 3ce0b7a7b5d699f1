// The field report and the raster of the last sheet, from the extension API, as the JSON values
// of a JSON Lines row ("fields" and "raster").
#pragma once

#include <string>
#include <vector>

#include "tools/quil/job/job.h"
#include "tools/quil/station/outputs.h"

namespace quil::cli::station {

// Fills row.fieldsJson and row.rasterJson from the last sheet read; each field names the
// column among `columns` that holds it. Leaves them empty when the library has no sheet.
void DescribeSheet(const std::vector<job::Column>& columns, Row& row);

// A JSON number; null for an infinite or undefined value.
std::string JsonNumber(double value);

}  // namespace quil::cli::station
