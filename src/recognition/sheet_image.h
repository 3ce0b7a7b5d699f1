// The decoded raster of the last sheet, and the decoding of the sheet data frame.
#pragma once

#include <cstdint>

namespace quil {

class CSheetImage {
  public:
    static constexpr int kCellCapacity = 6154;
    static constexpr int kFrameCapacity = 6154;
    static constexpr int kPackedCapacity = 6156;
    static constexpr int kFrameHead = 10;      // FB 26 and eight head bytes
    static constexpr int kFrameOverhead = 12;  // the head and the 2-byte CRC

    CSheetImage();
    // Decodes a complete sheet data frame of `length` bytes (L + 12). False on a CRC
    // mismatch (error 20; frameCopy, rows and columns replaced, cells kept) or, with error 8
    // and nothing replaced, on a frame the image cannot hold or whose head disagrees with it.
    bool Decode(const uint8_t* frame, int length);
    // Intensity 0..15 of block 1 at (row, column) counted from 1, or -1 outside.
    int CellAt(int row, int column) const {
        if (column < 1 || column > columns || row < 1 || row > rows) return -1;
        return cells[(rows - row) * columns + column - 1];
    }
    // Takes a grid from outside in place of a decoded frame: rows x columns intensities, row 1
    // first, each row from column 1. False, with nothing replaced, for a shape a sheet frame
    // cannot carry (rows 1..127, columns 1..254, at most kCellCapacity cells) or a cell above 15.
    bool Assign(const uint8_t* grid, int rowCount, int columnCount);
    static constexpr int kMaxRows = 127;
    static constexpr int kMaxColumns = 254;
    // rows, columns (low 8 bits each) then rows x columns cells; false when empty.
    bool DumpRaster(uint8_t* out) const;

    uint8_t cells[kCellCapacity];
    uint8_t frameCopy[kFrameCapacity];
    uint8_t packed[kPackedCapacity];
    int32_t rows;
    int32_t columns;
    int32_t error;
};

}  // namespace quil
