// The picture of a sheet: its raster scaled up with the form drawn over it, written as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recognition/field_report.h"
#include "tools/quil/picture/form_overlay.h"

namespace quil {
struct CForm;
class CSheetImage;
class CSheetResult;
}  // namespace quil

namespace quil::cli {

constexpr int kCellPixels = 12;  // each raster cell is drawn as a square of this side

// One result field as the sheet's grading saw it: its option cells in order and which of them
// count as marked.
struct DrawnField {
    std::vector<OverlayCell> cells;
    std::string marks;  // '1' marked, '_' not; empty when no raster was graded
    char kind;
    CVerdict verdict;
};

// A row of test-line cells.
struct DrawnLine {
    int row, firstColumn, lastColumn;
};

// Everything a sheet picture shows, copied out of a read sheet: it owns its raster and its
// fields and holds no pointer into the reader, so it may be drawn later on another thread.
struct SheetDrawing {
    int rows = 0, columns = 0;
    std::vector<uint8_t> cells;  // rows x columns intensities, row 1 first
    bool hasForm = false;
    int formRows = 0, markRow = 0, markColumn = 0;
    std::vector<DrawnLine> testLines;
    std::vector<DrawnField> fields;
    std::vector<OverlayField> labels;
};

// The drawing of a read sheet, from its one grading (nothing is graded again).
SheetDrawing DrawingOf(const CSheetResult& sheet);

// The sheet as it lies: row 1 at the bottom, column 1 at the left. Without a raster the form
// alone is drawn on a white sheet of the form's size. With a form: the format mark, the test
// lines and every option cell are outlined; options the grading counts as marked are filled;
// single-choice fields with no mark or with more than one are highlighted. The picture is
// (columns x kCellPixels) wide and (rows x kCellPixels) high.
bool WriteSheetPicture(const std::string& path, const SheetDrawing& sheet, std::string* error);
// The same picture drawn into `out` instead of a file.
bool DrawSheetPicture(const SheetDrawing& sheet, OwnedPixels& out, std::string* error);
// The same for an image and the form it is drawn with (null: the raster alone), graded here.
bool WriteSheetPicture(const std::string& path, const CSheetImage& image, const CForm* form,
                       std::string* error);

// An option cell of a raster picture: outlined; filled when marked; a doubtful one (a
// field a person should look at) gets a wide outline.
struct PictureCell {
    int row, column;
    bool marked, doubtful;
};

// A window of the raster (rows firstRow..lastRow, columns firstColumn..lastColumn, from 1,
// clipped to the raster) drawn like the sheet pictures, with the given cells over it.
bool WriteRasterPicture(const std::string& path, const CSheetImage& image, int firstRow,
                        int lastRow, int firstColumn, int lastColumn,
                        const std::vector<PictureCell>& cells, std::string* error);

}  // namespace quil::cli
