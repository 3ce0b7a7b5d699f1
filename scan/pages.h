// Decoding scans: PNG, JPEG and TIFF (every page of a multi-page TIFF), bounded in size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/scanner.h"

namespace quil::scan {

struct CPage {
    std::vector<uint8_t> pixels;  // blue, green, red
    int width = 0, height = 0;

    CImageView View() const { return CImageView{pixels.data(), width, height, 3 * width, 3}; }
};

// The largest page taken, in pixels: an A4 page at 1200 dpi, with room.
constexpr long kMostPixels = 160L * 1000 * 1000;

// Whether the file's name ends in an image extension quil scan reads.
bool IsImagePath(const std::string& path);

// The pages of an image file; false with the reason in `error` (not an image, unreadable,
// larger than kMostPixels).
bool LoadPages(const std::string& path, std::vector<CPage>& pages, std::string& error);

}  // namespace quil::scan
