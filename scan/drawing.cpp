// The printable sheet: corner marks, format mark and test lines solid, the bubbles and their
// labels in the drop-out colour, field numbers, title and column names in grey.
#include "scan/drawing.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace quil::scan {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kTextGrey = 0.45;
constexpr const char* kFont = "DejaVu Sans";

void Text(cairo_t* cr, double x, double y, double size, const std::string& text, bool centred) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    const double dx = centred ? -(e.x_bearing + e.width / 2) : 0;
    cairo_move_to(cr, x + dx, y - (e.y_bearing + e.height / 2));
    cairo_show_text(cr, text.c_str());
}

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
        cairo_new_path(cr);
        cairo_save(cr);
        cairo_translate(cr, c.x, c.y);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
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
    auto free = [&](int row, int first, int last) {
        if (row < 1 || row > layout.rows || first < 1 || last > layout.columns) return false;
        for (int c = first; c <= last; ++c)
            if (taken.count({row, c}) != 0) return false;
        return true;
    };
    cairo_set_source_rgb(cr, kTextGrey, kTextGrey, kTextGrey);
    const double size = std::min(layout.rowPitch, layout.columnPitch) * 0.62;
    std::map<int, std::string> single;
    for (const CSheetTexts::CName& n : texts.names)
        if (n.fields.size() == 1) single[n.fields[0]] = n.name;
    std::set<int> numbered;
    for (const COptionCell& o : layout.options) {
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
        Text(cr, layout.width / 2, layout.marks[0].y, titleSize, texts.title, true);
    }
}

}  // namespace

void DrawSheet(cairo_t* cr, const CSheetLayout& layout, const CSheetTexts& texts) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, layout.width, layout.height);
    cairo_fill(cr);
    Bubbles(cr, layout);
    Words(cr, layout, texts);
    Marks(cr, layout);
    cairo_restore(cr);
}

bool WriteSheetPdf(const std::string& path, const CSheetLayout& layout, const CSheetTexts& texts,
                   int copies, std::string& error) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), layout.width * kPointsPerMm,
                                                        layout.height * kPointsPerMm);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kPointsPerMm, kPointsPerMm);
    for (int k = 0; k < copies; ++k) {
        DrawSheet(cr, layout, texts);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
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
