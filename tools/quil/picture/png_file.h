// Writing an RGB picture as a PNG file with libpng.
#pragma once

#include <string>

#include "tools/quil/picture/pixels.h"

namespace quil::cli {

// False with a reason in `error` when the file cannot be written.
bool WritePngFile(const std::string& path, const Pixels& pixels, std::string* error);

}  // namespace quil::cli
