// The reader's side of the sheet data frame: two raster blocks, run-length coding of zero
// runs, nibble packing and the CRC-16. The one encoder; tests use it too.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/raster.h"

namespace quil::sim {

// The complete reply to command 0x26: 10-byte head, payload, CRC (low byte first).
// Columns of each block must be even (the head carries half columns).
std::vector<uint8_t> EncodeSheetFrame(const Raster& block1, const Raster& block2);

}  // namespace quil::sim
