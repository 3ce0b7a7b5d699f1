// A raster as the reader scans it: rows x columns cells of intensity 0..15 (higher is darker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quil::sim {

struct Raster {
    int rows = 0;
    int columns = 0;
    // Storage order, as the reader sends it: the first stored row is sheet row `rows`, the last
    // stored row is sheet row 1.
    std::vector<uint8_t> cells;

    Raster() = default;
    Raster(int r, int c) : rows(r), columns(c), cells(static_cast<std::size_t>(r) * c, 0) {}
    // Cell at (row, column) counted from 1, as form lines address it.
    uint8_t& At(int row, int column) {
        return cells[static_cast<std::size_t>(rows - row) * columns + (column - 1)];
    }
    uint8_t At(int row, int column) const {
        return cells[static_cast<std::size_t>(rows - row) * columns + (column - 1)];
    }
    bool Inside(int row, int column) const {
        return row >= 1 && row <= rows && column >= 1 && column <= columns;
    }
};

}  // namespace quil::sim
