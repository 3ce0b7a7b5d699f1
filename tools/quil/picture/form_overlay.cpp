/*
 * Turns a form into numbered fields with their option cells and draws them, either as a picture of
 * the form alone or as labels over a sheet picture already drawn. OverlayFields gathers the
 * fields; OffSheetCells and WriteFormPicture build on its list. WriteFormPicture stretches a Grid
 * over what the form uses, then paints ground, rulers, printed marks, fields, title and legend in
 * that order, since the opaque grid lines of the ground would cover anything drawn before them.
 */
#include "tools/quil/picture/form_overlay.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "form/form_check.h"
#include "form/form_set.h"
#include "recognition/field_report.h"
#include "recognition/marks.h"
#include "tools/quil/picture/png_file.h"
#include "tools/quil/picture/text_painter.h"

namespace quil::cli {

namespace {

constexpr Colour kInk{25, 25, 25};
constexpr Colour kRuler{110, 110, 110};
constexpr Colour kGrid{222, 222, 222};
constexpr Colour kOffSheetGround{236, 236, 236};
constexpr Colour kSingle{60, 100, 200};    // kinds S and s
constexpr Colour kMultiple{140, 60, 170};  // kinds M and m
constexpr Colour kDigits{150, 90, 20};     // kinds B and b
constexpr Colour kNumber{210, 70, 0};
constexpr Colour kTestLine{0, 150, 0};
constexpr Colour kFormatMark{0, 80, 255};
constexpr Colour kOffSheet{220, 30, 30};

constexpr int kCell = 22;  // pixels of a cell in the form picture
constexpr int kTitle = 26, kTopRuler = 18, kLeftRuler = 34, kMargin = 14;
constexpr int kLegendLine = 17;
constexpr int kMinSide = -20, kMaxSide = 260;  // cells beyond are listed, not drawn
constexpr int kSmallCell = 12;                 // for a grid of more than kWide cells
constexpr int kWide = 120;
constexpr std::size_t kListed = 12;  // off-sheet cells listed by name

OverlayCell Step(char direction) {
    const CStep step = StepOf(direction);
    return {step.row, step.column};
}

std::string Labels(const CForm& form, const CField& entry) {
    int length = 0;
    const char* text = form.FindOptions(entry.optionList, &length);
    return std::string(text, static_cast<std::size_t>(std::max(0, length)));
}

// Appends the cells of repetition q of one entry: its start lies q field steps from the entry's
// cell, and option k lies k option steps from that start. With the entry at row 10, column 5, a
// field step of one row, an option step of one column and labels "A C", q = 2 gives A at row 12,
// column 5 and C at row 12, column 7.
void AddMember(const CForm& form, const CField& entry, int q, OverlayField& field) {
    const OverlayCell fs = Step(entry.fieldStep), os = Step(entry.optionStep);
    const std::string labels = Labels(form, entry);
    const OverlayCell start{entry.row + q * fs.row, entry.column + q * fs.column};
    // Set only while the field is still empty, so in a field of several entries the later ones do
    // not move the number.
    if (field.cells.empty() && field.labels.empty())
        field.before = {start.row - os.row, start.column - os.column};
    for (std::size_t k = 0; k < labels.size(); ++k) {
        // A blank still uses up its step: k keeps counting, so the options after it stay in place.
        if (labels[k] == ' ') continue;
        const int n = static_cast<int>(k);
        field.cells.push_back({start.row + n * os.row, start.column + n * os.column});
        field.labels += labels[k];
    }
}

Colour KindColour(char kind) {
    if (kind == 'S' || kind == 's') return kSingle;
    if (kind == 'M' || kind == 'm') return kMultiple;
    return kDigits;
}

int SheetRows(const CForm& form) { return form.layout.rowCount; }

// Rows and columns count from 1. With a row count of 0 or less there is no upper edge to test, so
// only cells below 1 count as off the sheet.
bool OnSheet(const CForm& form, int row, int column) {
    const int rows = SheetRows(form), columns = MaxSheetColumns(rows);
    return row >= 1 && column >= 1 && (rows <= 0 || (row <= rows && column <= columns));
}

std::string CellText(int row, int column) {
    return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// Where the cells of a picture go.
struct Grid {
    int firstRow, lastRow, firstColumn, lastColumn, cell, left, top;
    int X(int column) const { return left + (column - firstColumn) * cell; }
    // Pixel y grows downwards while rows grow upwards: with lastRow 60, top 44 and cells of 22,
    // row 60 starts at y 44 and row 59 at 66.
    int Y(int row) const { return top + (lastRow - row) * cell; }
    bool Shows(int row, int column) const {
        return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
    }
    int Width() const { return (lastColumn - firstColumn + 1) * cell; }
    int Height() const { return (lastRow - firstRow + 1) * cell; }
};

// Widens the grid to take in a cell, but not past the side limits, so a stray coordinate cannot
// blow up the picture: row 1000 moves lastRow to 260 at most. A bound already past a limit is not
// pulled back, so a form of 300 rows keeps them all.
void Stretch(Grid& g, int row, int column) {
    g.firstRow = std::min(g.firstRow, std::max(row, kMinSide));
    g.lastRow = std::max(g.lastRow, std::min(row, kMaxSide));
    g.firstColumn = std::min(g.firstColumn, std::max(column, kMinSide));
    g.lastColumn = std::max(g.lastColumn, std::min(column, kMaxSide));
}

// Starts with the sheet's full height but only column 1, so the width comes from the cells the
// form uses, not from the widest sheet possible.
Grid FormGrid(const CForm& form, const std::vector<OverlayField>& fields) {
    Grid g{1, std::max(1, SheetRows(form)), 1, 1, kCell, kLeftRuler, kTitle + kTopRuler};
    Stretch(g, form.markRow, form.markColumn);
    for (const CTestLine& t : form.testLines.entries)
        if (t.used) {
            Stretch(g, t.row, t.firstColumn);
            Stretch(g, t.row, t.lastColumn);
        }
    for (const OverlayField& f : fields)
        for (const OverlayCell& c : f.cells) Stretch(g, c.row, c.column);
    // The difference of inclusive bounds is one less than the number of cells, so a grid of 121
    // rows is the first to get small cells.
    if (g.lastRow - g.firstRow >= kWide || g.lastColumn - g.firstColumn >= kWide)
        g.cell = kSmallCell;
    return g;
}

// Does nothing for a cell the grid leaves out, so callers need not check. A share or frame of 0
// skips that part; the fill stays one pixel inside the cell, clear of a one-pixel frame.
void DrawCell(Pixels& p, const Grid& g, int row, int column, Colour colour, double share,
              int frame) {
    if (!g.Shows(row, column)) return;
    const int x = g.X(column), y = g.Y(row);
    if (share > 0) p.FillRect(x + 1, y + 1, g.cell - 2, g.cell - 2, colour, share);
    if (frame > 0) p.FrameRect(x, y, g.cell, g.cell, frame, colour);
}

void DrawGround(Pixels& p, const Grid& g, const CForm& form) {
    for (int row = g.firstRow; row <= g.lastRow; ++row)
        for (int column = g.firstColumn; column <= g.lastColumn; ++column) {
            const int x = g.X(column), y = g.Y(row);
            if (!OnSheet(form, row, column)) p.FillRect(x, y, g.cell, g.cell, kOffSheetGround);
            // One pixel larger than the cell, so neighbours share a line instead of drawing two,
            // and the outermost cells still get a closing edge.
            p.FrameRect(x, y, g.cell + 1, g.cell + 1, 1, kGrid);
        }
}

void DrawRulers(Pixels& p, const Grid& g) {
    TextPainter& text = TextPainter::Shared();
    const int size = g.cell >= 20 ? 10 : 8;
    for (int row = g.firstRow; row <= g.lastRow; ++row)
        text.DrawCentred(p, g.left / 2, g.Y(row) + g.cell / 2, std::to_string(row), size, kRuler);
    const int every = g.Width() / g.cell > 60 ? 2 : 1;
    for (int column = g.firstColumn; column <= g.lastColumn; ++column)
        if (column % every == 0 || column == 1)
            text.DrawCentred(p, g.X(column) + g.cell / 2, g.top - kTopRuler / 2,
                             std::to_string(column), size, kRuler);
}

void DrawPrinted(Pixels& p, const Grid& g, const CForm& form) {
    for (const CTestLine& t : form.testLines.entries) {
        if (!t.used) continue;
        // Cut to the grid before the loop, so a test line with a far-off end costs no steps for
        // cells that DrawCell would skip.
        for (int c = std::max(t.firstColumn, g.firstColumn);
             c <= std::min(t.lastColumn, g.lastColumn); ++c)
            DrawCell(p, g, t.row, c, OnSheet(form, t.row, c) ? kTestLine : kOffSheet, 0.45, 1);
    }
    const bool on = OnSheet(form, form.markRow, form.markColumn);
    DrawCell(p, g, form.markRow, form.markColumn, on ? kFormatMark : kOffSheet, 0.55, 3);
}

void DrawFields(Pixels& p, const Grid& g, const CForm& form,
                const std::vector<OverlayField>& fields) {
    TextPainter& text = TextPainter::Shared();
    const int labelSize = g.cell * 11 / 22, numberSize = g.cell * 10 / 22;
    for (const OverlayField& f : fields) {
        const Colour colour = KindColour(f.kind);
        for (std::size_t k = 0; k < f.cells.size(); ++k) {
            const OverlayCell c = f.cells[k];
            if (!g.Shows(c.row, c.column)) continue;
            const bool on = OnSheet(form, c.row, c.column);
            DrawCell(p, g, c.row, c.column, on ? colour : kOffSheet, on ? 0.10 : 0.75, 1);
            text.DrawCentred(p, g.X(c.column) + g.cell / 2, g.Y(c.row) + g.cell / 2,
                             std::string(1, f.labels[k]), labelSize,
                             on ? kInk : Colour{255, 255, 255});
        }
        // FormGrid stretches over option cells alone, so the number's cell can lie outside the
        // grid; the number is then left out.
        if (g.Shows(f.before.row, f.before.column))
            text.DrawCentred(p, g.X(f.before.column) + g.cell / 2, g.Y(f.before.row) + g.cell / 2,
                             std::to_string(f.number), numberSize, kNumber);
    }
}

void Swatch(Pixels& p, int x, int y, Colour colour, double share) {
    p.FillRect(x, y - 10, 12, 12, colour, share);
    p.FrameRect(x, y - 10, 12, 12, 1, colour);
}

// Has to agree with the lines DrawLegend writes, since the picture's height is fixed from it
// before drawing. Seven fixed lines and one on the state of the sheet make 8; 15 cells off the
// sheet add 12 listed ones and the closing "more" line, 21 in all.
int LegendLines(std::size_t offSheet) {
    return 8 + static_cast<int>(std::min(offSheet, kListed)) + (offSheet > kListed ? 1 : 0);
}

void DrawLegend(Pixels& p, int x, int y, const CForm& form, std::size_t fieldCount,
                const std::vector<std::string>& off) {
    TextPainter& text = TextPainter::Shared();
    const int size = 12;
    // A negative share means no swatch, and the words then start at the left edge. Each call moves
    // y down a line.
    auto line = [&](Colour swatch, double share, const std::string& words) {
        if (share >= 0) Swatch(p, x, y, swatch, share);
        text.Draw(p, x + (share >= 0 ? 18 : 0), y, words, size, kInk);
        y += kLegendLine;
    };
    line(kFormatMark, 0.55,
         "format mark: " + CellText(form.markRow, form.markColumn) + " (must be dark)");
    line(kTestLine, 0.45, "test lines: cells every sheet of the form shows dark");
    line(kSingle, 0.10, "options of kinds S, s (one answer; the label is in the cell)");
    line(kMultiple, 0.10, "options of kinds M, m (combinations)");
    line(kDigits, 0.10, "options of kinds B, b (digit weights)");
    line(kNumber, -1,
         "orange numbers: the field's position in the result text (" + std::to_string(fieldCount) +
             " fields)");
    line(kInk, -1,
         "row 1 is the edge the reader scans last; R = row + 1 (up), U = column + 1 (right)");
    if (off.empty()) {
        line(kOffSheet, -1, "every cell lies on the sheet");
        return;
    }
    line(kOffSheet, 0.75, std::to_string(off.size()) + " cells off the sheet (grey ground):");
    for (std::size_t i = 0; i < off.size() && i < kListed; ++i) line(kInk, -1, "  " + off[i]);
    if (off.size() > kListed)
        line(
            kInk, -1,
            "  and " + std::to_string(off.size() - kListed) + " more (quil render lists them all)");
}

}  // namespace

// Numbers the fields in table order, skipping unused entries. An entry with a count above 0 gives
// one field per repetition; any other opens a run up to its closing entry, which forms a single
// field of the closing entry's kind. An entry with count 3 followed by a run of two entries gives
// fields 1 to 3 and then field 4.
std::vector<OverlayField> OverlayFields(const CForm& form) {
    std::vector<OverlayField> out;
    const CField* e = form.fields.entries;
    int number = 0;
    for (int i = 0; i < kFieldsPerForm; ++i) {
        if (!e[i].used) continue;
        if (e[i].count > 0) {
            for (int q = 0; q < e[i].count; ++q) {
                OverlayField f{++number, e[i].kind, {}, {}, {0, 0}};
                AddMember(form, e[i], q, f);
                out.push_back(std::move(f));
            }
            continue;
        }
        const int last = ClosingEntry(form.fields, i);
        OverlayField f{++number, e[last].kind, {}, {}, {0, 0}};
        for (int j = i; j <= last; ++j) AddMember(form, e[j], 0, f);
        out.push_back(std::move(f));
        // The loop goes on behind the run; without this its later members would be counted as
        // fields again.
        i = last;
    }
    return out;
}

std::vector<std::string> OffSheetCells(const CForm& form) {
    std::vector<std::string> out;
    if (!OnSheet(form, form.markRow, form.markColumn))
        out.push_back("format mark: " + CellText(form.markRow, form.markColumn));
    // The bound on the list keeps a test line with an enormous column range from filling memory;
    // the fields' cells are still added after it.
    for (const CTestLine& t : form.testLines.entries)
        if (t.used)
            for (int c = t.firstColumn; c <= t.lastColumn && out.size() < 10000; ++c)
                if (!OnSheet(form, t.row, c)) out.push_back("test line: " + CellText(t.row, c));
    for (const OverlayField& f : OverlayFields(form))
        for (std::size_t k = 0; k < f.cells.size(); ++k)
            if (!OnSheet(form, f.cells[k].row, f.cells[k].column))
                out.push_back("field " + std::to_string(f.number) + ", option " + f.labels[k] +
                              ": " + CellText(f.cells[k].row, f.cells[k].column));
    return out;
}

void LabelSheetPicture(Pixels& pixels, int rows, int cellPixels,
                       const std::vector<OverlayField>& fields) {
    TextPainter& text = TextPainter::Shared();
    // There are no rulers or title here, so the grid starts at pixel 0, 0 and takes its columns
    // from the picture's width: 600 pixels at 12 a cell make 50. The max avoids a division by
    // zero.
    const Grid g{1, rows, 1, pixels.width / std::max(1, cellPixels), cellPixels, 0, 0};
    const int size = std::max(6, cellPixels * 3 / 4);
    for (const OverlayField& f : fields) {
        for (std::size_t k = 0; k < f.cells.size(); ++k) {
            const OverlayCell c = f.cells[k];
            if (!g.Shows(c.row, c.column)) continue;
            text.DrawCentred(pixels, g.X(c.column) + cellPixels / 2, g.Y(c.row) + cellPixels / 2,
                             std::string(1, f.labels[k]), size, Colour{20, 40, 120});
        }
        if (g.Shows(f.before.row, f.before.column))
            text.DrawCentred(pixels, g.X(f.before.column) + cellPixels / 2,
                             g.Y(f.before.row) + cellPixels / 2, std::to_string(f.number),
                             std::max(6, cellPixels * 2 / 3), kNumber);
    }
}

bool WriteFormPicture(const std::string& path, const CForm& form, std::string* error) {
    const std::vector<OverlayField> fields = OverlayFields(form);
    const std::vector<std::string> off = OffSheetCells(form);
    const Grid g = FormGrid(form, fields);
    const int legendTop = g.top + g.Height() + kMargin + 12;
    // A form with few columns still gets 620 pixels, because Blend drops whatever title or legend
    // text runs past the right edge.
    const int width = std::max(g.left + g.Width() + kMargin, 620);
    const int height = legendTop + LegendLines(off.size()) * kLegendLine + kMargin;
    OwnedPixels owned(width, height);
    Pixels& p = owned.view;
    DrawGround(p, g, form);
    DrawRulers(p, g);
    DrawPrinted(p, g, form);
    DrawFields(p, g, form, fields);
    const char letter = form.letter >= 0x21 && form.letter < 0x7F ? form.letter : '?';
    std::string title = std::string("form ") + letter + ": " + std::to_string(SheetRows(form)) +
                        " rows, " + std::to_string(fields.size()) + " fields";
    if (SheetRows(form) <= 0) title += " (no L line: no sheet matches it)";
    TextPainter::Shared().Draw(p, kMargin, 18, title, 14, kInk);
    DrawLegend(p, kMargin, legendTop, form, fields.size(), off);
    return WritePngFile(path, p, error);
}

}  // namespace quil::cli
