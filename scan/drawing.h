// Drawing the printable sheet with cairo: onto PDF pages for printing, or onto any cairo
// surface (the synthetic scanner draws the same sheet into an image).
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "scan/layout.h"

namespace quil::scan {

// The words printed on a sheet besides the labels: a title and the job's column names. A
// column of one field is named beside it in place of its number; a column of several fields
// above its topmost option, where that row is free.
struct CSheetTexts {
    std::string title;
    struct CName {
        std::string name;
        std::vector<int> fields;  // from 1
    };
    std::vector<CName> names;
    // The exam's or the sheet's ID, printed as a QR code in the layout's square (idSide > 0);
    // at most kMostIdBytes. "{sheet}" in it becomes each copy's number.
    std::string id;
};

// The ID of copy `copy` (from 1): "{sheet}" replaced by the copy's number, 4 digits at least.
std::string IdOfCopy(const std::string& id, int copy);

// Whether `id` can be printed in the layout's square; false with the reason.
bool CheckId(const CSheetLayout& layout, const std::string& id, std::string& error);

// The colour the bubbles and their labels are printed in: light enough that a scanner's red
// channel (and a grey scan, inside the bubble) takes it for paper.
constexpr double kDropOut[3] = {0.98, 0.62, 0.62};

// Draws the sheet on `cr`, whose user unit is one millimetre from the paper's top-left corner;
// an ID CheckId refuses is left out.
void DrawSheet(cairo_t* cr, const CSheetLayout& layout, const CSheetTexts& texts);

// Writes `copies` pages of the sheet to a PDF file; false with the reason in `error`.
bool WriteSheetPdf(const std::string& path, const CSheetLayout& layout, const CSheetTexts& texts,
                   int copies, std::string& error);

}  // namespace quil::scan
