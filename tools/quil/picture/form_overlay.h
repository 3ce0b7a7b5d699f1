// What makes a picture explain its form: field numbers beside the fields, option labels in
// their cells, rulers, a legend, the format mark and test lines marked, and every cell that
// lies off the sheet drawn in red and listed.
#pragma once

#include <string>
#include <vector>

#include "tools/quil/picture/pixels.h"

namespace quil {
struct CForm;
}

namespace quil::cli {

struct OverlayCell {
    int row, column;
};

// One field of the result text with its option cells (blank labels are no options).
struct OverlayField {
    int number;  // position of its character in the result text, from 1
    char kind;
    std::vector<OverlayCell> cells;
    std::string labels;  // one per cell
    OverlayCell before;  // the cell before its first option, where its number stands
};

// The form's fields in the order of the result text.
std::vector<OverlayField> OverlayFields(const CForm& form);

// What of the form lies off its sheet, one text each ("field 12, option C: row 62, column 5").
std::vector<std::string> OffSheetCells(const CForm& form);

// Labels a sheet picture whose cells are `cellPixels` square, row `rows` at the top and
// column 1 at the left: option labels in the cells and field numbers beside the fields (the
// form's fields as OverlayFields gives them).
void LabelSheetPicture(Pixels& pixels, int rows, int cellPixels,
                       const std::vector<OverlayField>& fields);

// The picture of a form alone: the sheet's grid with rulers, the fields with numbers and
// labels, the format mark and test lines, cells off the sheet in red, and a legend that lists
// them. Answers false with a reason when the file cannot be written.
bool WriteFormPicture(const std::string& path, const CForm& form, std::string* error);

}  // namespace quil::cli
