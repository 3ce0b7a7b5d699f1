// Sheets given as images: a PGM ("P2" text or "P5" binary) or a text grid of hex digits.
// Rows are in the reader's storage order, as system command 25 dumps them: the first row of
// the file is the first row the reader sends, sheet row `rows`.
#pragma once

#include <string>

#include "sim/raster.h"

namespace quil::sim {

constexpr int kMaxRasterFileSide = 254;

// PGM: darker pixels read as higher intensities, intensity = round(15 x (maxval - pixel) /
// maxval). Hex grid: one row per line, one digit 0-F per cell, blanks ignored, '#' starts a
// remark. An odd column count gets one more column of zeros (the frame carries half columns).
bool LoadRasterFile(const std::string& path, Raster& out, std::string* error);
bool ParseRasterText(const std::string& text, Raster& out, std::string* error);

}  // namespace quil::sim
