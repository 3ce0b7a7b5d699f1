/*
 * Draws a sheet as a PNG picture: the raster's cells as grey squares, with the form's fields, test
 * lines, format mark and labels on top. DrawingOf gathers what is to be drawn from a recognition
 * result, DrawSheetPicture paints it onto a Canvas, and WriteSheetPicture saves it. Without a
 * raster the form alone sets the picture's size. WriteRasterPicture skips the form and draws a
 * window of an image with chosen cells outlined.
 */
#include "tools/quil/picture.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "form/form_set.h"
#include "recognition/field_report.h"
#include "recognition/result.h"
#include "recognition/sheet_image.h"
#include "recognition/sheet_result.h"
#include "tools/quil/fail.h"
#include "tools/quil/picture/form_overlay.h"
#include "tools/quil/picture/png_file.h"

namespace quil::cli {

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kOptionOutline{70, 110, 200};
constexpr Rgb kMarkedFill{220, 30, 30};
constexpr Rgb kBlankField{240, 170, 0};
constexpr Rgb kMultipleField{200, 0, 200};
constexpr Rgb kTestLine{0, 150, 0};
constexpr Rgb kFormatMark{0, 80, 255};
constexpr int kMaxSide = 256;  // cells; a raster or form beyond it is not drawn

using Cell = OverlayCell;

class Canvas {
  public:
    Canvas(int rows, int columns)
        : rows(rows),
          columns(columns),
          width(columns * kCellPixels),
          height(rows * kCellPixels),
          pixels(static_cast<std::size_t>(width) * height * 3, 255) {}

    // Intensity 0 is white, 5 gives grey 170 and 15 is black. Values outside 0 to 15 are clamped.
    void Shade(Cell c, int intensity) {
        const uint8_t v = static_cast<uint8_t>(255 - 17 * std::clamp(intensity, 0, 15));
        Fill(c, 0, {v, v, v}, 1.0);
    }
    // Fills the cell less an inset, blended with what is there by `share`.
    void Fill(Cell c, int inset, Rgb colour, double share) {
        if (!Inside(c)) return;
        const int x0 = (c.column - 1) * kCellPixels, y0 = (rows - c.row) * kCellPixels;
        for (int y = y0 + inset; y < y0 + kCellPixels - inset; ++y)
            for (int x = x0 + inset; x < x0 + kCellPixels - inset; ++x) Blend(x, y, colour, share);
    }
    void Outline(Cell c, int thickness, Rgb colour) {
        if (!Inside(c)) return;
        const int x0 = (c.column - 1) * kCellPixels, y0 = (rows - c.row) * kCellPixels;
        for (int y = y0; y < y0 + kCellPixels; ++y)
            for (int x = x0; x < x0 + kCellPixels; ++x) {
                // The distance to the nearest side of the cell, 0 for the border pixels. The
                // outline thus grows inwards and leaves the neighbouring cells alone.
                const int edge =
                    std::min({x - x0, y - y0, x0 + kCellPixels - 1 - x, y0 + kCellPixels - 1 - y});
                if (edge < thickness) Blend(x, y, colour, 1.0);
            }
    }
    bool Inside(Cell c) const {
        return c.row >= 1 && c.row <= rows && c.column >= 1 && c.column <= columns;
    }

    // The order matters: members are initialised as declared, and `pixels` is sized from width and
    // height.
    const int rows, columns, width, height;
    std::vector<uint8_t> pixels;

  private:
    // Does no bounds check, so callers test Inside first. Marked red at share 0.7 over white gives
    // 230, 97, 97; over black it gives 154, 21, 21, so the shade beneath still shows.
    void Blend(int x, int y, Rgb colour, double share) {
        uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
        const uint8_t c[3] = {colour.r, colour.g, colour.b};
        for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(p[i] * (1 - share) + c[i] * share);
    }
};

// The size of a picture without a raster: the highest row and column that the form's rows, format
// mark, test lines or field cells reach.
void Extent(const SheetDrawing& d, int& rows, int& columns) {
    rows = std::max(d.formRows, d.markRow);
    columns = d.markColumn;
    for (const DrawnLine& t : d.testLines) {
        rows = std::max(rows, t.row);
        columns = std::max({columns, t.firstColumn, t.lastColumn});
    }
    for (const DrawnField& f : d.fields)
        for (const Cell& c : f.cells) {
            rows = std::max(rows, c.row);
            columns = std::max(columns, c.column);
        }
}

void DrawForm(Canvas& canvas, const SheetDrawing& d) {
    for (const DrawnField& f : d.fields) {
        const bool single = f.kind == 'S' || f.kind == 's';
        for (std::size_t k = 0; k < f.cells.size(); ++k) {
            // `marks` is empty when there was no raster. Then no cell is filled and no verdict is
            // coloured.
            if (k < f.marks.size() && f.marks[k] == '1')
                canvas.Fill(f.cells[k], 2, kMarkedFill, 0.7);
            canvas.Outline(f.cells[k], 1, kOptionOutline);
            // Drawn after the thin outline and twice as thick, so it covers it. All cells of a
            // blank or otherwise not single field get the colour, not just the marked ones.
            if (single && !f.marks.empty() && f.verdict != CVerdict::Single)
                canvas.Outline(f.cells[k], 2,
                               f.verdict == CVerdict::Blank ? kBlankField : kMultipleField);
        }
    }
    for (const DrawnLine& t : d.testLines) {
        // The columns of a test line may come in either order.
        const int from = std::min(t.firstColumn, t.lastColumn),
                  to = std::max(t.firstColumn, t.lastColumn);
        // The clamp bounds the loop for column numbers far off the sheet. The canvas itself drops
        // those past its own edge.
        for (int c = std::max(from, 1); c <= std::min(to, kMaxSide); ++c)
            canvas.Outline({t.row, c}, 2, kTestLine);
    }
    canvas.Outline({d.markRow, d.markColumn}, 3, kFormatMark);
}

}  // namespace

// Copies what the picture needs out of the result. A sheet without a form yields its raster alone,
// and one without a raster yields the fields without marks.
SheetDrawing DrawingOf(const CSheetResult& sheet) {
    SheetDrawing d;
    d.rows = std::max(sheet.rows(), 0);
    d.columns = std::max(sheet.columns(), 0);
    const bool raster = d.rows > 0 && d.columns > 0;
    if (raster) {
        d.cells.resize(static_cast<std::size_t>(d.rows) * d.columns);
        sheet.Raster(d.cells.data(), static_cast<int>(d.cells.size()));
    }
    const CForm* form = sheet.form();
    if (form == nullptr) return d;
    d.hasForm = true;
    d.formRows = form->layout.rowCount;
    d.markRow = form->markRow;
    d.markColumn = form->markColumn;
    for (const CTestLine& t : form->testLines.entries)
        if (t.used) d.testLines.push_back({t.row, t.firstColumn, t.lastColumn});
    auto report = std::make_unique<CFieldReport>();
    d.fields.reserve(static_cast<std::size_t>(sheet.fieldCount()));
    // Fields are numbered from 1, and the loop ends at the first number the sheet has no field
    // for. The one report is filled anew each time.
    for (int n = 1; sheet.Field(n, *report); ++n) {
        DrawnField f{{}, {}, report->kind, report->verdict};
        for (int k = 0; k < report->optionCount; ++k) {
            f.cells.push_back({report->options[k].row, report->options[k].column});
            // One character for each option, in the order of `cells`: three options with the
            // second marked give "_1_".
            if (raster) f.marks.push_back(report->options[k].marked ? '1' : '_');
        }
        d.fields.push_back(std::move(f));
    }
    d.labels = OverlayFields(*form);
    return d;
}

bool DrawSheetPicture(const SheetDrawing& d, OwnedPixels& out, std::string* error) {
    // The cell count must match the stated size, or the loop below would read past the end: 40
    // rows of 12 columns need 480 cells. A mismatch is treated as having no raster.
    const bool raster = d.rows > 0 && d.columns > 0 &&
                        d.cells.size() == static_cast<std::size_t>(d.rows) * d.columns;
    int rows = raster ? d.rows : 0, columns = raster ? d.columns : 0;
    if (!raster && d.hasForm) Extent(d, rows, columns);
    if (rows < 1 || columns < 1) return Fail(error, "nothing to draw: no raster and no cells");
    // Checked before the canvas is made, as its memory grows with rows times columns.
    if (rows > kMaxSide || columns > kMaxSide) return Fail(error, "the sheet is too large to draw");

    Canvas canvas(rows, columns);
    if (raster)
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c)
                canvas.Shade({r, c}, d.cells[static_cast<std::size_t>(r - 1) * columns + c - 1]);
    if (d.hasForm) {
        DrawForm(canvas, d);
        // A view onto the canvas's own pixels, so the labels are painted in place, over everything
        // else.
        Pixels view{canvas.width, canvas.height, canvas.pixels.data()};
        LabelSheetPicture(view, rows, kCellPixels, d.labels);
    }
    out.data = std::move(canvas.pixels);
    // The view must point into out.data, so it is built after the move.
    out.view = Pixels{canvas.width, canvas.height, out.data.data()};
    return true;
}

bool WriteSheetPicture(const std::string& path, const SheetDrawing& d, std::string* error) {
    OwnedPixels drawn(0, 0);
    // Nothing is written when the drawing fails.
    return DrawSheetPicture(d, drawn, error) && WritePngFile(path, drawn.view, error);
}

// Makes a sheet result from the image first, then draws that. `form` may be null: the letter is
// then 0.
bool WriteSheetPicture(const std::string& path, const CSheetImage& image, const CForm* form,
                       std::string* error) {
    auto sheet = std::make_unique<CSheetResult>();
    sheet->Make(form, form != nullptr ? form->letter : 0, 0, image);
    return WriteSheetPicture(path, DrawingOf(*sheet), error);
}

bool WriteRasterPicture(const std::string& path, const CSheetImage& image, int firstRow,
                        int lastRow, int firstColumn, int lastColumn,
                        const std::vector<PictureCell>& cells, std::string* error) {
    // The window is cut to the image, so asking for rows 0 to 999 of a 60-row image draws rows 1
    // to 60. The size limit below applies to the window, not to the whole image.
    firstRow = std::max(firstRow, 1);
    firstColumn = std::max(firstColumn, 1);
    lastRow = std::min(lastRow, static_cast<int>(image.rows));
    lastColumn = std::min(lastColumn, static_cast<int>(image.columns));
    const int rows = lastRow - firstRow + 1, columns = lastColumn - firstColumn + 1;
    if (rows < 1 || columns < 1) return Fail(error, "nothing to draw: the window holds no cell");
    if (rows > kMaxSide || columns > kMaxSide) return Fail(error, "the sheet is too large to draw");
    Canvas canvas(rows, columns);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            canvas.Shade({r, c}, image.CellAt(firstRow + r - 1, firstColumn + c - 1));
    for (const PictureCell& p : cells) {
        // From image to window coordinates: with firstRow 5, image row 6 becomes row 2. Cells
        // outside the window fall off the canvas and are not drawn.
        const Cell at{p.row - firstRow + 1, p.column - firstColumn + 1};
        if (p.marked) canvas.Fill(at, 2, kMarkedFill, 0.7);
        canvas.Outline(at, 1, kOptionOutline);
        if (p.doubtful) canvas.Outline(at, 2, kMultipleField);
    }
    return WritePngFile(path, Pixels{canvas.width, canvas.height, canvas.pixels.data()}, error);
}

}  // namespace quil::cli
