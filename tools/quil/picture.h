// The picture of a sheet: its raster scaled up with the form drawn over it, written as PNG.
#pragma once

#include <string>
#include <vector>

namespace quil {
struct CForm;
class CSheetImage;
}  // namespace quil

namespace quil::cli {

constexpr int kCellPixels = 12;  // each raster cell is drawn as a square of this side

// The sheet as it lies: row 1 at the bottom (the raster's last stored row), column 1 at the
// left. With an empty
// image the form alone is drawn on a white sheet of the form's size. With a form: the format
// mark, the test lines and every option cell are outlined; options the grading counts as
// marked are filled; single-choice fields with no mark or with more than one are highlighted.
// The picture is (columns x kCellPixels) wide and (rows x kCellPixels) high.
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
