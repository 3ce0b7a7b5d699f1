// Decoding scans: PNG, JPEG and TIFF (every page of a multi-page TIFF), and the pages of a PDF
// rendered with poppler; bounded in size.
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

// The most pages taken from one file.
constexpr int kMostPages = 10000;

// Whether the file's name ends in an image extension quil scan reads; whether it is a TIFF.
bool IsImagePath(const std::string& path);
bool IsTiff(const std::string& path);
bool IsPdf(const std::string& path);

// The number of pages of an image file (1 but for a multi-page TIFF); 0 with the reason in
// `error` when it is no picture quil can read.
int CountPages(const std::string& path, std::string& error);

// Page `index` (from 0) of an image file; false with the reason in `error` (not an image,
// unreadable, larger than kMostPixels, which is refused before its pixels are decoded).
bool LoadPage(const std::string& path, int index, CPage& page, std::string& error);

}  // namespace quil::scan
