// Laying a form out on paper: the grid between the corner marks, the cells each option uses.
#include "scan/layout.h"

#include <algorithm>
#include <cstring>

#include "api/reader.h"
#include "recognition/field_report.h"
#include "recognition/result.h"

namespace quil::scan {

namespace {

constexpr double kLargestPitch = 8.0;   // mm: beyond this a sheet looks like a poster
constexpr double kSmallestPitch = 2.5;  // mm: a bubble below this is not fillable by hand
constexpr double kMarkGap = 2.0;        // mm between a corner mark and the grid
constexpr double kTitleBand = 8.0;      // mm above the grid for the title
constexpr double kIdSide = 16.0;        // mm, the QR code of an ID at most
constexpr double kLeastIdSide = 10.0;   // mm: below this a phone's picture cannot resolve it
constexpr double kIdOffset = 40.0;      // mm right of the paper's middle: clear of the marks

// Every option of the form, found by grading a blank sheet: the recognition room's own walk
// over fields, blocks and joined fields.
void CollectOptions(const CForm& form, CSheetLayout& layout) {
    static CSheetImage blank;
    if (form.layout.rowCount < 1) return;
    blank.rows = form.layout.rowCount;
    blank.columns = std::min(CSheetImage::kMaxColumns, CSheetImage::kCellCapacity / blank.rows);
    std::memset(blank.cells, 0, sizeof blank.cells);
    static CFormGrading grading;
    GradeForm(form, blank, grading);
    static CFieldReport report;
    const int fields = ResultFields(form);
    for (int n = 1; n <= fields; ++n) {
        if (!ReportField(grading.sheet, n, report)) break;
        for (int k = 0; k < report.optionCount; ++k) {
            const COptionGrade& o = report.options[k];
            if (o.label == ' ' || o.row < 1 || o.column < 1) continue;
            layout.options.push_back(COptionCell{o.row, o.column, o.label, n});
        }
    }
}

int GridColumns(const CForm& form, const CSheetLayout& layout) {
    int columns = std::max(1, static_cast<int>(form.layout.layoutValue2));
    columns = std::max(columns, form.markColumn);
    for (const COptionCell& o : layout.options) columns = std::max(columns, o.column);
    for (const CSolidRun& s : layout.solid) columns = std::max(columns, s.lastColumn);
    return columns + columns % 2;  // the reader's rasters have an even column count
}

}  // namespace

int ResultFields(const CForm& form) { return CountFields(form.fields, CReader::kWorkSize); }

bool PaperSize(const std::string& name, double& width, double& height) {
    if (name == "A4" || name == "a4") {
        width = 210.0;
        height = 297.0;
        return true;
    }
    if (name == "letter" || name == "Letter") {
        width = 215.9;
        height = 279.4;
        return true;
    }
    return false;
}

bool LayOut(const CForm& form, const CPrintSettings& settings, CSheetLayout& layout,
            std::string& error) {
    layout = CSheetLayout();
    if (!PaperSize(settings.paper, layout.width, layout.height)) {
        error = "unknown paper \"" + settings.paper + "\": write A4 or letter";
        return false;
    }
    layout.rows = form.layout.rowCount;
    if (layout.rows < 1 || layout.rows > CSheetImage::kMaxRows) {
        error = "the form has no row count (an L line) to lay out";
        return false;
    }
    layout.solid.push_back(CSolidRun{form.markRow, form.markColumn, form.markColumn});
    for (const CTestLine& t : form.testLines.entries)
        if (t.used && t.lastColumn >= t.firstColumn)
            layout.solid.push_back(CSolidRun{t.row, t.firstColumn, t.lastColumn});
    CollectOptions(form, layout);
    layout.columns = GridColumns(form, layout);
    if (layout.columns > CSheetImage::kMaxColumns ||
        layout.rows * layout.columns > CSheetImage::kCellCapacity) {
        error = "the form's grid of " + std::to_string(layout.rows) + " x " +
                std::to_string(layout.columns) + " cells is larger than a sheet holds";
        return false;
    }
    layout.markSize = settings.markSize;
    const double inset = settings.margin + settings.markSize + kMarkGap;
    const double roomX = layout.width - 2 * inset;
    const double roomY = layout.height - 2 * inset - kTitleBand;
    layout.columnPitch = settings.columnPitch > 0 ? settings.columnPitch
                                                  : std::min(kLargestPitch, roomX / layout.columns);
    layout.rowPitch =
        settings.rowPitch > 0 ? settings.rowPitch : std::min(kLargestPitch, roomY / layout.rows);
    if (layout.columnPitch < kSmallestPitch || layout.rowPitch < kSmallestPitch) {
        error = "the grid's cells would be smaller than 2.5 mm on " + settings.paper +
                ": use larger paper or a form with fewer rows or columns";
        return false;
    }
    const double gridWidth = layout.columnPitch * layout.columns;
    const double gridHeight = layout.rowPitch * layout.rows;
    if (gridWidth > roomX + 1e-6 || gridHeight > roomY + 1e-6) {
        error = "the pitches of [print] make a grid larger than the paper";
        return false;
    }
    layout.left = (layout.width - gridWidth) / 2;
    layout.top = inset + kTitleBand + (roomY - gridHeight) / 2;
    const double m = settings.margin + settings.markSize / 2;
    layout.marks[0] = CPoint{m, m};
    layout.marks[1] = CPoint{layout.width - m, m};
    layout.marks[2] = CPoint{layout.width - m, layout.height - m};
    layout.marks[3] = CPoint{m, layout.height - m};
    if (settings.id) {
        layout.idSide = std::min(kIdSide, layout.top - settings.margin - 1.0);
        if (layout.idSide < kLeastIdSide) {
            error =
                "no room above the grid for the ID's QR code: use a smaller margin or "
                "row_pitch";
            return false;
        }
        layout.idCorner = CPoint{layout.width / 2 + kIdOffset, layout.top - 1.0 - layout.idSide};
    }
    return true;
}

}  // namespace quil::scan
