// Reading a scanned or photographed printable sheet into the reader's grid: the corner marks
// found, the page's homography fitted (rotation, scale, shift and perspective undone), a sheet
// fed upside down turned, every cell sampled against the sheet's own paper white and printed
// black into 0..15. A page the quality gate refuses is never guessed at: it comes back with the
// reason in plain words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/layout.h"

namespace quil::scan {

// Pixels of one page, 8 bits a channel: 1 (grey) or 3 (blue, green, red) channels.
struct CImageView {
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    int stride = 0;  // bytes from one row to the next
    int channels = 1;
};

struct CScanResult {
    bool read = false;
    std::string reason;         // why the gate refused the page; empty when read
    std::vector<uint8_t> grid;  // rows x columns of 0..15, row 1 first (quil_read_raster's order)
    bool turned = false;        // the page lay upside down
    double cellPixels = 0;      // the smaller side of a cell, in pixels
    double edgePixels = 0;      // how far a printed edge is spread, in pixels
    int paper = 0, print = 0;   // the page's own white and black, 0..255
    std::string id;             // the ID read from its QR code, when the layout has one
};

// The least a cell may measure, in pixels, and the most an edge may spread against it.
constexpr double kLeastCellPixels = 8.0;
constexpr double kMostBlurOfCell = 0.45;

// Reads one page laid out as `layout`; result.read false with result.reason when refused.
void ScanPage(const CImageView& image, const CSheetLayout& layout, CScanResult& result);

}  // namespace quil::scan
