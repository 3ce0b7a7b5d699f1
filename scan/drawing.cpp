// The printable sheet: corner marks, format mark and test lines solid, the bubbles and their
// labels in the drop-out colour, field numbers, title and column names in grey.
#include "scan/drawing.h"

#include <cairo-pdf.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace quil::scan {

namespace {

// Draws a laid-out answer sheet with cairo and writes numbered copies of it to a PDF.
// WriteSheetPdf checks the ID, scales the context so that the drawing code works in millimetres,
// then calls DrawSheet once per page with that copy's ID filled in. DrawSheet paints white paper,
// bubbles, words, solid marks and the QR code in that order, and every helper sets its own colour
// on the shared context. CheckId decides whether an ID fits, both before a PDF is begun and again
// when the code is drawn.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kTextGrey = 0.45;
constexpr const char* kFont = "DejaVu Sans";
// The smallest module of an ID's QR code, mm: two pixels at 150 dpi, with room for blur.
constexpr double kLeastModule = 0.38;
constexpr const char* kSheetNumber = "{sheet}";

// The QR code of an ID; null when it cannot be encoded.
struct CQrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
std::unique_ptr<QRcode, CQrFree> Encode(const std::string& id) {
    if (id.empty() || id.size() > kMostIdBytes) return nullptr;
    // Version 0 lets libqrencode pick the smallest symbol that holds the bytes at error correction
    // level M. The length is passed explicitly, and a failed encoding comes back as null.
    return std::unique_ptr<QRcode, CQrFree>(
        QRcode_encodeData(static_cast<int>(id.size()),
                          reinterpret_cast<const unsigned char*>(id.data()), 0, QR_ECLEVEL_M));
}

// The ID's modules in black, a module of quiet paper around them inside the square.
void Id(cairo_t* cr, const CSheetLayout& layout, const std::string& id) {
    std::string error;
    // An empty or unfit ID simply leaves the page without a code, and the message is dropped here.
    // Passing the check also guarantees that Encode below returns a code.
    if (layout.idSide <= 0 || !CheckId(layout, id, error)) return;
    const auto code = Encode(id);
    // The 2 is one quiet module on each side: a 21-module code divides the square into 23 parts,
    // and the x + 1 and y + 1 below skip the first.
    const double module = layout.idSide / (code->width + 2);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                cairo_rectangle(cr, layout.idCorner.x + (x + 1) * module,
                                layout.idCorner.y + (y + 1) * module, module, module);
    cairo_fill(cr);
}

// The y given is the vertical middle of the inked text, not its baseline. With a y_bearing of -3
// and a height of 3, the baseline lands 1.5 below y. The x is the ink's middle when centred,
// otherwise the pen's starting point.
void Text(cairo_t* cr, double x, double y, double size, const std::string& text, bool centred) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    const double dx = centred ? -(e.x_bearing + e.width / 2) : 0;
    cairo_move_to(cr, x + dx, y - (e.y_bearing + e.height / 2));
    cairo_show_text(cr, text.c_str());
}

// Gives the pen's advance, not the ink width. Face and size must match those in Text, or the cells
// reserved from this width would not suit the drawn words.
double TextWidth(cairo_t* cr, double size, const std::string& text) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

void Marks(cairo_t* cr, const CSheetLayout& layout) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    const double h = layout.markSize / 2;
    for (const CPoint& p : layout.marks) cairo_rectangle(cr, p.x - h, p.y - h, 2 * h, 2 * h);
    // Solid cells fill their cell but for a hairline, as the reader's printed bars do.
    const double gap = 0.06;
    for (const CSolidRun& s : layout.solid) {
        const CPoint a = layout.CellCentre(s.row, s.firstColumn);
        const double w = (s.lastColumn - s.firstColumn + 1) * layout.columnPitch;
        // The 0.06 gap is left on each outer side of a run, not between its cells: one cell gives
        // a bar 0.88 pitches wide, a run of three one solid bar of 2.88.
        cairo_rectangle(cr, a.x - layout.columnPitch * (0.5 - gap),
                        a.y - layout.rowPitch * (0.5 - gap), w - 2 * gap * layout.columnPitch,
                        layout.rowPitch * (1 - 2 * gap));
    }
    cairo_fill(cr);
}

void Bubbles(cairo_t* cr, const CSheetLayout& layout) {
    cairo_set_source_rgb(cr, kDropOut[0], kDropOut[1], kDropOut[2]);
    cairo_set_line_width(cr, 0.22);
    const double rx = layout.BubbleHalfWidth(), ry = layout.BubbleHalfHeight();
    const double labelSize = std::min(2 * ry, 2 * rx) * 0.8;
    for (const COptionCell& o : layout.options) {
        const CPoint c = layout.CellCentre(o.row, o.column);
        // Showing a label leaves a current point behind, and cairo_arc would join it to the next
        // ellipse with a line.
        cairo_new_path(cr);
        cairo_save(cr);
        cairo_translate(cr, c.x, c.y);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        // Restoring before the stroke keeps the ellipse's path but drops its scale, so the outline
        // has the same width all round.
        cairo_restore(cr);
        cairo_stroke(cr);
        Text(cr, c.x, c.y, labelSize, std::string(1, o.label), true);
    }
}

// Field numbers left of a field's first option, and names above it, where those cells are free.
void Words(cairo_t* cr, const CSheetLayout& layout, const CSheetTexts& texts) {
    std::set<std::pair<int, int>> taken;
    for (const COptionCell& o : layout.options) taken.insert({o.row, o.column});
    for (const CSolidRun& s : layout.solid)
        for (int c = s.firstColumn; c <= s.lastColumn; ++c) taken.insert({s.row, c});
    // Cells outside the grid count as not free, so words never run past its edge.
    auto free = [&](int row, int first, int last) {
        if (row < 1 || row > layout.rows || first < 1 || last > layout.columns) return false;
        for (int c = first; c <= last; ++c)
            if (taken.count({row, c}) != 0) return false;
        return true;
    };
    cairo_set_source_rgb(cr, kTextGrey, kTextGrey, kTextGrey);
    const double size = std::min(layout.rowPitch, layout.columnPitch) * 0.62;
    // A name that covers exactly one field replaces that field's number; if two names claim the
    // same field, the later one wins.
    std::map<int, std::string> single;
    for (const CSheetTexts::CName& n : texts.names)
        if (n.fields.size() == 1) single[n.fields[0]] = n.name;
    std::set<int> numbered;
    for (const COptionCell& o : layout.options) {
        // Only the first option listed for a field gets the number beside it.
        if (!numbered.insert(o.field).second) continue;
        const auto named = single.find(o.field);
        const std::string number = named != single.end() ? named->second : std::to_string(o.field);
        const int cells =
            static_cast<int>(std::ceil(TextWidth(cr, size, number) / layout.columnPitch + 0.2));
        if (!free(o.row, o.column - cells, o.column - 1)) continue;
        const CPoint c = layout.CellCentre(o.row, o.column);
        const double right = c.x - layout.columnPitch * 0.55;
        Text(cr, right - TextWidth(cr, size, number), c.y, size, number, false);
    }
    for (const CSheetTexts::CName& n : texts.names) {
        if (n.fields.size() < 2) continue;
        // These start values lie outside the grid; top stays 0 when none of the name's fields has
        // an option here, and the name is then skipped.
        int top = 0, left = layout.columns + 1;
        for (const COptionCell& o : layout.options) {
            if (std::find(n.fields.begin(), n.fields.end(), o.field) == n.fields.end()) continue;
            top = std::max(top, o.row);
            left = std::min(left, o.column);
        }
        if (top == 0) continue;
        const int cells =
            static_cast<int>(std::ceil(TextWidth(cr, size, n.name) / layout.columnPitch));
        if (!free(top + 1, left, left + cells - 1)) continue;
        const CPoint c = layout.CellCentre(top + 1, left);
        Text(cr, c.x - layout.columnPitch * 0.45, c.y, size, n.name, false);
    }
    if (!texts.title.empty()) {
        const double titleSize = 4.2;
        // Beside an ID, centred in the room left of it.
        const double left = layout.marks[0].x + layout.markSize;
        // The room ends 2 mm before the ID: with left at 15 and the ID's corner at 150, the title
        // is centred on 81.5.
        const double middle = layout.idSide > 0 && !texts.id.empty()
                                  ? (left + layout.idCorner.x - 2) / 2
                                  : layout.width / 2;
        Text(cr, middle, layout.marks[0].y, titleSize, texts.title, true);
    }
}

}  // namespace

// Expects a context already scaled to millimetres, and leaves its state as it was. Marks come
// after bubbles and words so that their black lies on top.
void DrawSheet(cairo_t* cr, const CSheetLayout& layout, const CSheetTexts& texts) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, layout.width, layout.height);
    cairo_fill(cr);
    Bubbles(cr, layout);
    Words(cr, layout, texts);
    Marks(cr, layout);
    Id(cr, layout, texts.id);
    cairo_restore(cr);
}

std::string IdOfCopy(const std::string& id, int copy) {
    const std::size_t at = id.find(kSheetNumber);
    if (at == std::string::npos) return id;
    char number[16];
    std::snprintf(number, sizeof number, "%04d", copy);
    // Recursing on the remainder alone replaces every placeholder and is sure to end: "A-{sheet}"
    // for copy 7 becomes "A-0007".
    return id.substr(0, at) + number + IdOfCopy(id.substr(at + std::strlen(kSheetNumber)), copy);
}

bool CheckId(const CSheetLayout& layout, const std::string& id, std::string& error) {
    if (layout.idSide <= 0) {
        error = "the layout has no room for an ID";
        return false;
    }
    if (id.empty() || id.size() > kMostIdBytes) {
        error = "an ID must have 1 to " + std::to_string(kMostIdBytes) + " bytes";
        return false;
    }
    const auto code = Encode(id);
    // The null test must come before the width is read. A 21-module code needs 23 * 0.38 = 8.74 mm
    // of side.
    if (!code || layout.idSide / (code->width + 2) < kLeastModule) {
        error = "the ID \"" + id + "\" is too long for a QR code of " +
                std::to_string(static_cast<int>(layout.idSide)) + " mm: use a shorter one";
        return false;
    }
    return true;
}

bool WriteSheetPdf(const std::string& path, const CSheetLayout& layout, const CSheetTexts& texts,
                   int copies, std::string& error) {
    // Every copy number has the same width: the last copy.s ID fits when every one does.
    if (!texts.id.empty() && !CheckId(layout, IdOfCopy(texts.id, copies), error)) return false;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), layout.width * kPointsPerMm,
                                                        layout.height * kPointsPerMm);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kPointsPerMm, kPointsPerMm);
    CSheetTexts copy = texts;
    for (int k = 0; k < copies; ++k) {
        // Filled in from the caller's text each time, because the placeholder is gone from copy.id
        // after the first page.
        copy.id = IdOfCopy(texts.id, k + 1);
        DrawSheet(cr, layout, copy);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF, so the status must be read after it and before the
    // surface is destroyed. Cairo keeps an earlier error in the surface, which lets one test here
    // cover creation, drawing and writing.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace quil::scan
