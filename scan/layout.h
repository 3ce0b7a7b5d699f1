// The printable sheet of a form: where on the paper every cell of the reader's grid lies, the
// four corner marks that registration finds again, and which cells are options, solid print
// (format mark and test lines) or free. Page coordinates are millimetres from the paper's
// top-left corner; row 1 of the grid is at the bottom, column 1 at the left, as the reader
// scans a sheet.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "form/form_set.h"

namespace quil::scan {

struct CPoint {
    double x = 0, y = 0;
};

// What a job's [print] section may set; 0 leaves a value to the layout's fit.
struct CPrintSettings {
    std::string paper = "A4";  // "A4" or "letter"
    double rowPitch = 0;       // mm from one row's centre to the next
    double columnPitch = 0;    // mm from one column's centre to the next
    double margin = 8;         // mm from the paper's edge to a corner mark's outer edge
    double markSize = 6;       // mm, the side of a corner mark
    bool id = false;           // the sheets carry an ID as a QR code above the grid
};

// The most bytes of an ID printed as a QR code.
constexpr std::size_t kMostIdBytes = 64;

// One option of the form as printed: its cell, its label and the field it belongs to.
struct COptionCell {
    int row, column;
    char label;
    int field;  // the field's number in the result text, from 1
};

// One run of cells printed solid: the format mark or a test line.
struct CSolidRun {
    int row, firstColumn, lastColumn;
};

struct CSheetLayout {
    double width = 0, height = 0;  // the paper, mm
    int rows = 0, columns = 0;     // the grid the scan gives the library
    double left = 0, top = 0;      // the grid's top-left corner (row `rows`, column 1), mm
    double rowPitch = 0, columnPitch = 0;
    double markSize = 0;
    CPoint marks[4];  // corner mark centres: top left, top right, bottom right, bottom left
    // The square the ID's QR code is printed in, above the grid right of the middle; side 0
    // when the sheets carry no ID.
    CPoint idCorner;  // its top-left corner
    double idSide = 0;
    std::vector<COptionCell> options;
    std::vector<CSolidRun> solid;

    CPoint CellCentre(int row, int column) const {
        return CPoint{left + (column - 0.5) * columnPitch, top + (rows - row + 0.5) * rowPitch};
    }
    // The bubble's half width and half height, mm: what is printed and what is sampled.
    double BubbleHalfWidth() const { return 0.36 * columnPitch; }
    double BubbleHalfHeight() const { return 0.32 * rowPitch; }
};

// The paper sizes by name, mm; false for a name that is none of them.
bool PaperSize(const std::string& name, double& width, double& height);

// The number of result characters (fields) of the form, as the recognition's walk counts them.
int ResultFields(const CForm& form);

// Lays out `form` on paper. False with the reason in `error`: an unknown paper, a grid that
// does not fit, pitches too small to print a bubble.
bool LayOut(const CForm& form, const CPrintSettings& settings, CSheetLayout& layout,
            std::string& error);

}  // namespace quil::scan
