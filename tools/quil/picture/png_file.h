// Writing an RGB picture as a PNG file with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quil/picture/pixels.h"

namespace quil::cli {

// False with a reason in `error` when the file cannot be written.
bool WritePngFile(const std::string& path, const Pixels& pixels, std::string* error);
// A picture with transparency: `rgba` holds width x height pixels of four bytes (red, green,
// blue, opacity), row by row from the top.
bool WriteRgbaPngFile(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& rgba, std::string* error);

}  // namespace quil::cli
