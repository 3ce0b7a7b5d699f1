// The field report and the raster of the last sheet, from the extension API, into the sheet's
// record, and their JSON values in its JSON Lines line ("fields" and "raster").
#pragma once

#include <string>
#include <vector>

#include "tools/quil/job/job.h"
#include "tools/quil/marking/results.h"

namespace quil::cli::station {

// Fills the record's fields and raster from the last sheet read; each field names the column
// among `columns` that holds it. Leaves them empty when the library has no sheet.
void DescribeSheet(const std::vector<job::Column>& columns, marking::Record& record);

// The JSON values of a record's fields and raster.
std::string FieldsJson(const std::vector<marking::Field>& fields);
std::string RasterJson(const marking::Raster& raster);

// A JSON number; null for an infinite or undefined value.
std::string JsonNumber(double value);

}  // namespace quil::cli::station
