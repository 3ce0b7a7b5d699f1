// Placeholder until the frame encoder lands.
#include "sim/sheet_frame.h"

namespace quil::sim {

std::vector<uint8_t> EncodeSheetFrame(const Raster&, const Raster&) { return {}; }

}  // namespace quil::sim
