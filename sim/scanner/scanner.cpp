// The synthetic scanner's fills, rendering and degradations.
#include "sim/scanner/scanner.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/field_report.h"
#include "recognition/result.h"
#include "scan/drawing.h"

namespace quil::sim::scanner {

namespace {

constexpr double kMmPerInch = 25.4;

// Gives 0 to 99, so "Percent(rng) < n" holds in about n of 100 draws: never for 0, always for 100.
int Percent(std::mt19937& rng) { return static_cast<int>(rng() % 100); }

double Uniform(std::mt19937& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// One roll is spent on the shares in turn. With 10, 10, 10 and 0, a roll of 25 becomes 15, then 5,
// then -5, which is a light mark; 30 and above stay dark. The shares must not add up to more than
// 100, or the last ones are cut short.
Fill MarkFill(const FillMix& mix, std::mt19937& rng) {
    int p = Percent(rng);
    if ((p -= mix.cross) < 0) return Fill::kCross;
    if ((p -= mix.tick) < 0) return Fill::kTick;
    if ((p -= mix.light) < 0) return Fill::kLight;
    if ((p -= mix.faint) < 0) return Fill::kFaint;
    return Fill::kDark;
}

// The options of each field, as indices into the layout's options.
std::vector<std::vector<std::size_t>> FieldOptions(const scan::CSheetLayout& layout) {
    std::vector<std::vector<std::size_t>> out;
    for (std::size_t i = 0; i < layout.options.size(); ++i) {
        const int f = layout.options[i].field;
        // Field numbers start at 1 and the list grows as higher ones appear. A number that no
        // option carries leaves an empty entry, which ChooseFills passes over.
        if (static_cast<int>(out.size()) < f) out.resize(static_cast<std::size_t>(f));
        out[static_cast<std::size_t>(f) - 1].push_back(i);
    }
    return out;
}

void Pencil(cairo_t* cr, double grey) { cairo_set_source_rgb(cr, grey, grey, grey); }

void Ellipse(cairo_t* cr, scan::CPoint c, double rx, double ry) {
    cairo_new_path(cr);
    // The unit circle is stretched by the matrix while the path is built. Restoring the matrix
    // leaves the path as it is, since cairo does not keep the path in the saved state; the caller
    // then fills it.
    cairo_save(cr);
    cairo_translate(cr, c.x, c.y);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

void Stroke(cairo_t* cr, double x0, double y0, double x1, double y1, double width) {
    cairo_new_path(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

// One option's fill, drawn by a hand that is never quite in the middle.
void DrawFill(cairo_t* cr, const scan::CSheetLayout& l, const scan::COptionCell& o, Fill fill,
              std::mt19937& rng) {
    const scan::CPoint c0 = l.CellCentre(o.row, o.column);
    const double rx = l.BubbleHalfWidth(), ry = l.BubbleHalfHeight();
    // The centre moves by up to 12% of the bubble's half size each way. Options with no fill draw
    // their offset too, so returning earlier for them would change all later random numbers of a
    // seed.
    const scan::CPoint c{c0.x + Uniform(rng, -0.12, 0.12) * rx,
                         c0.y + Uniform(rng, -0.12, 0.12) * ry};
    // In millimetres, like all lengths here, because Render scales the context to them.
    const double line = 0.45;
    switch (fill) {
        case Fill::kNone:
            return;
        case Fill::kDark:
            // The grey ranges of the filled styles do not overlap: dark up to 0.3, light 0.45 to
            // 0.55, faint 0.62 to 0.68, erasure from 0.9, where 1 is white. Widening one can make
            // two styles look alike while the truth still tells them apart.
            Pencil(cr, Uniform(rng, 0.12, 0.3));
            Ellipse(cr, c, rx * Uniform(rng, 0.85, 1.05), ry * Uniform(rng, 0.85, 1.05));
            cairo_fill(cr);
            return;
        case Fill::kLight:
            Pencil(cr, Uniform(rng, 0.45, 0.55));
            Ellipse(cr, c, rx * 0.95, ry * 0.95);
            cairo_fill(cr);
            return;
        case Fill::kFaint:
            Pencil(cr, Uniform(rng, 0.62, 0.68));
            Ellipse(cr, c, rx * 0.95, ry * 0.95);
            cairo_fill(cr);
            return;
        case Fill::kErasure:
            Pencil(cr, Uniform(rng, 0.9, 0.94));
            Ellipse(cr, c, rx * 0.9, ry * 0.9);
            cairo_fill(cr);
            return;
        case Fill::kCross:
            Pencil(cr, Uniform(rng, 0.15, 0.3));
            Stroke(cr, c.x - rx, c.y - ry, c.x + rx, c.y + ry, line);
            Stroke(cr, c.x - rx, c.y + ry, c.x + rx, c.y - ry, line);
            return;
        case Fill::kTick:
            Pencil(cr, Uniform(rng, 0.15, 0.3));
            // y grows downwards, so the short stroke falls to the bubble's lower edge and the long
            // one rises past its upper right corner.
            Stroke(cr, c.x - rx, c.y, c.x - rx * 0.2, c.y + ry, line * 1.2);
            Stroke(cr, c.x - rx * 0.2, c.y + ry, c.x + rx * 1.1, c.y - ry * 1.1, line * 1.2);
            return;
        case Fill::kStray:
            Pencil(cr, 0.3);
            Ellipse(cr, scan::CPoint{c.x + rx * 0.5, c.y - ry * 0.3}, 0.25, 0.25);
            cairo_fill(cr);
            return;
    }
}

cv::Matx33d Translate(double x, double y) { return cv::Matx33d(1, 0, x, 0, 1, y, 0, 0, 1); }

// The page (pixels) to the picture: scale, stretch, rotation, camera tilt, shift.
cv::Matx33d Geometry(const Degrade& d, cv::Size page, cv::Size out) {
    const double a = (d.rotate + (d.upsideDown ? 180.0 : 0.0)) * M_PI / 180.0;
    const cv::Matx33d turn(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
    const cv::Matx33d size(d.scale, 0, 0, 0, d.scale * d.stretch, 0, 0, 0, 1);
    // A camera tilted about the picture's centre: K R K^-1 with a normal lens.
    const double f = 1.2 * std::max(out.width, out.height);
    const cv::Matx33d k(f, 0, 0, 0, f, 0, 0, 0, 1);
    const double tx = d.tiltX * M_PI / 180.0, ty = d.tiltY * M_PI / 180.0;
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(tx), -std::sin(tx), 0, std::sin(tx), std::cos(tx));
    const cv::Matx33d ry(std::cos(ty), 0, std::sin(ty), 0, 1, 0, -std::sin(ty), 0, std::cos(ty));
    cv::Matx33d tilt = k * rx * ry * k.inv();
    // The camera looks at the page's centre: the tilt keeps it where it was.
    const cv::Vec3d centre = tilt * cv::Vec3d(0, 0, 1);
    // Without this a tilt would also push the page aside. With tiltX at 15 degrees and f at 1200
    // pixels the centre lands 1200 * tan 15, about 322 pixels, too high, and this moves it back.
    tilt = Translate(-centre[0] / centre[2], -centre[1] / centre[2]) * tilt;
    const double px = d.dpi / kMmPerInch;
    // The product works from right to left: the page's centre goes to the origin, then size, turn
    // and tilt act about it, and last it goes to the middle of the picture plus the shift. Another
    // order would turn or tilt the page about a corner.
    return Translate(out.width / 2.0 + d.shiftX * px, out.height / 2.0 + d.shiftY * px) * tilt *
           turn * size * Translate(-page.width / 2.0, -page.height / 2.0);
}

void Light(cv::Mat& img, const Degrade& d) {
    if (d.light <= 0 && d.contrast == 1 && d.exposure == 1) return;
    // Contrast pulls values towards this grey. At 0.8, white 255 becomes 140 + 115 * 0.8 = 232 and
    // black 0 becomes 28.
    const double mid = 140;
    for (int y = 0; y < img.rows; ++y) {
        uint8_t* p = img.ptr<uint8_t>(y);
        for (int x = 0; x < img.cols; ++x) {
            // The weights 0.6 and 0.4 add up to 1, so the loss grows from nothing at the top left
            // to nearly the whole of `light` at the bottom right: with 0.35 the factor falls from
            // 1 to about 0.65.
            const double f = d.exposure - d.light * (0.6 * x / std::max(1, img.cols) +
                                                     0.4 * y / std::max(1, img.rows));
            for (int c = 0; c < 3; ++c) {
                const double v = (mid + (p[3 * x + c] - mid) * d.contrast) * f;
                // Rounds and clamps to 0..255, as an exposure above 1 can push bright paper past
                // the top.
                p[3 * x + c] = cv::saturate_cast<uint8_t>(v);
            }
        }
    }
}

}  // namespace

const char* FillName(Fill fill) {
    switch (fill) {
        case Fill::kNone:
            return "none";
        case Fill::kDark:
            return "dark";
        case Fill::kCross:
            return "cross";
        case Fill::kTick:
            return "tick";
        case Fill::kLight:
            return "light";
        case Fill::kFaint:
            return "faint";
        case Fill::kErasure:
            return "erasure";
        case Fill::kStray:
            return "stray";
    }
    // Reached only by a value outside the enum.
    return "?";
}

bool IsMark(Fill fill) {
    return fill == Fill::kDark || fill == Fill::kCross || fill == Fill::kTick ||
           fill == Fill::kLight || fill == Fill::kFaint;
}

bool DrawSet(const std::string& name, std::mt19937& rng, Degrade& d, FillMix& mix) {
    // Both outputs start from their defaults, so nothing of an earlier page remains and each set
    // states only what differs. An unknown name leaves the defaults behind.
    d = Degrade();
    mix = FillMix();
    if (name == "clean") {
        d.dpi = 300;
        d.rotate = Uniform(rng, -0.5, 0.5);
        d.shiftX = Uniform(rng, -2, 2);
        d.shiftY = Uniform(rng, -2, 2);
        d.noise = 2;
        return true;
    }
    if (name == "photocopy") {
        const double dpis[] = {150, 200, 300};
        d.dpi = dpis[rng() % 3];
        d.rotate = Uniform(rng, -3, 3);
        d.scale = Uniform(rng, 0.97, 1.0);
        d.stretch = Uniform(rng, 0.98, 1.02);
        d.shiftX = Uniform(rng, -4, 4);
        d.shiftY = Uniform(rng, -4, 4);
        d.upsideDown = Percent(rng) < 10;
        // The blur is scaled with the resolution to stay about the same size on paper: a draw of
        // 1.0 is 1.5 pixels at 300 dpi and 0.75 at 150.
        d.blur = Uniform(rng, 0.3, 1.0) * d.dpi / 200;
        d.noise = 6;
        d.contrast = Uniform(rng, 0.75, 0.95);
        d.jpeg = 75;
        d.grey = true;
        return true;
    }
    if (name == "phone") {
        d.dpi = Uniform(rng, 150, 220);
        d.rotate = Uniform(rng, -5, 5);
        d.scale = Uniform(rng, 0.82, 0.9);
        d.stretch = Uniform(rng, 0.98, 1.02);
        d.shiftX = Uniform(rng, -4, 4);
        d.shiftY = Uniform(rng, -4, 4);
        d.tiltX = Uniform(rng, -15, 15);
        d.tiltY = Uniform(rng, -8, 8);
        d.upsideDown = Percent(rng) < 10;
        d.blur = Uniform(rng, 0.5, 1.3);
        d.noise = 8;
        d.contrast = Uniform(rng, 0.65, 0.9);
        d.light = Uniform(rng, 0.1, 0.35);
        d.jpeg = 50;
        // Any value other than 255 also makes Render treat the page as a photo, with a wider
        // margin around it.
        d.background = 70;
        mix.faint = 5;
        return true;
    }
    return false;
}

void ChooseFills(const CForm& form, const scan::CSheetLayout& layout, const FillMix& mix,
                 std::mt19937& rng, Page& page) {
    const auto fields = FieldOptions(layout);
    page.fills.assign(fields.size(), {});
    // The sheet as an ideal reader would see it, one darkness per cell, row by row. Rows and
    // columns count from 1, so cell(1, 1) is grid[0].
    std::vector<uint8_t> grid(static_cast<std::size_t>(layout.rows) * layout.columns, 0);
    auto cell = [&](int row, int column) -> uint8_t& {
        return grid[static_cast<std::size_t>(row - 1) * layout.columns + column - 1];
    };
    // The printed solid cells go in first, at full darkness, so that the grading meets them as it
    // would on the sheet.
    for (const scan::CSolidRun& s : layout.solid)
        for (int c = s.firstColumn; c <= s.lastColumn; ++c) cell(s.row, c) = 15;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::size_t n = fields[f].size();
        std::vector<Fill>& fills = page.fills[f];
        fills.assign(n, Fill::kNone);
        if (n == 0) continue;
        if (Percent(rng) >= mix.blanks) {
            const Fill hand = MarkFill(mix, rng);
            // The second mark may fall on the same option as the first, which leaves a single
            // mark.
            fills[rng() % n] = hand;
            // Two marks in one field come from one pencil: a light mark beside a dark one is
            // what the grading takes for an erasure, on paper as in the reader.
            if (n > 1 && Percent(rng) < mix.doubles) fills[rng() % n] = hand;
        }
        // One option per field is tried for residue, in blank fields too, and only if it is
        // unmarked, so a mark is never overwritten. The stray roll comes only after a failed
        // erasure roll: with 10 and 5 percent, an unmarked option gets a dot in 4.5% of cases.
        const std::size_t other = rng() % n;
        if (fills[other] == Fill::kNone && Percent(rng) < mix.erasures)
            fills[other] = Fill::kErasure;
        else if (fills[other] == Fill::kNone && Percent(rng) < mix.strays)
            fills[other] = Fill::kStray;
        for (std::size_t k = 0; k < n; ++k)
            if (IsMark(fills[k])) {
                // Every mark gets the same darkness whatever its style, and erasures and strays
                // stay 0. The truth thus says what the marks mean, not how hard they are to read.
                const scan::COptionCell& o = layout.options[fields[f][k]];
                cell(o.row, o.column) = 14;
            }
    }
    // One instance per thread, kept between calls, so calls in different threads do not share it.
    thread_local CSheetImage image;
    image.Assign(grid.data(), layout.rows, layout.columns);
    thread_local CFormGrading grading;
    GradeForm(form, image, grading);
    thread_local CFieldReport report;
    page.truth.clear();
    const int count = scan::ResultFields(form);
    // Stops at the first field that ReportField refuses, so the truth can be shorter than `count`.
    for (int k = 1; k <= count && ReportField(grading.sheet, k, report); ++k)
        page.truth += report.character;
}

void Render(const scan::CSheetLayout& layout, const Degrade& d, std::mt19937& rng, Page& page) {
    // Pixels per millimetre: 11.81 at 300 dpi, so a sheet 210 mm wide becomes 2480 pixels.
    const double px = d.dpi / kMmPerInch;
    const int w = static_cast<int>(std::lround(layout.width * px));
    const int h = static_cast<int>(std::lround(layout.height * px));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, px, px);
    // The sheet exactly as quil print draws it, its ID included.
    scan::CSheetTexts texts;
    texts.id = page.id;
    scan::DrawSheet(cr, layout, texts);
    // `at` simply counts through the layout's options while the fills are grouped by field. This
    // relies on the layout listing its options field by field in rising order; otherwise fills
    // would be drawn on other bubbles than those ChooseFills graded.
    std::size_t at = 0;
    for (const auto& field : page.fills)
        for (Fill fill : field) DrawFill(cr, layout, layout.options[at++], fill, rng);
    cairo_destroy(cr);
    // Cairo must finish its drawing before the pixels are read directly.
    cairo_surface_flush(surface);
    // Only borrows the surface's memory, with cairo's own row stride. The conversion below makes
    // the copy, so the surface may be destroyed only after it.
    const cv::Mat argb(h, w, CV_8UC4, cairo_image_surface_get_data(surface),
                       static_cast<std::size_t>(cairo_image_surface_get_stride(surface)));
    cv::Mat flat;
    cv::cvtColor(argb, flat, cv::COLOR_BGRA2BGR);
    cairo_surface_destroy(surface);

    // A scanner's bed and a photo both take in more than the sheet.
    const bool photo = d.background != 255;
    const cv::Size out =
        photo ? cv::Size(w * 11 / 10, h * 11 / 10) : cv::Size(w * 21 / 20, h * 21 / 20);
    cv::Mat img;
    // The matrix leads from page to picture; warpPerspective inverts it itself, since
    // WARP_INVERSE_MAP is not given.
    cv::warpPerspective(flat, img, Geometry(d, flat.size(), out), out, cv::INTER_AREA,
                        cv::BORDER_CONSTANT, cv::Scalar::all(d.background));
    Light(img, d);
    // Blur comes before noise, or it would smooth the noise away.
    if (d.blur > 0) cv::GaussianBlur(img, img, cv::Size(), d.blur);
    if (d.noise > 0) {
        // Signed 16-bit values let the noise be negative. The conversion back clamps, so 250 + 12
        // ends as 255 instead of wrapping round.
        cv::Mat noise(img.size(), CV_16SC3);
        // Ties OpenCV's own generator to the page's, so that a seed repeats the noise too.
        cv::theRNG().state = rng();
        cv::randn(noise, 0, d.noise);
        cv::Mat wide;
        img.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(img, CV_8UC3);
    }
    if (d.grey) {
        cv::Mat g;
        // The grey picture goes back to three equal channels, because the pixels are stored as
        // three bytes each.
        cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
        cv::cvtColor(g, img, cv::COLOR_GRAY2BGR);
    }
    // An empty `encoded` tells WritePage to write PNG, so a reused page must not keep its old
    // JPEG.
    page.encoded.clear();
    if (d.jpeg > 0) {
        cv::imencode(".jpg", img, page.encoded, {cv::IMWRITE_JPEG_QUALITY, d.jpeg});
        // Decoding again puts the compression losses into the pixels, which then match what a
        // reader of the file gets.
        img = cv::imdecode(page.encoded, cv::IMREAD_COLOR);
    }
    page.width = img.cols;
    page.height = img.rows;
    // Copies everything as one run, which needs a matrix without gaps between rows; the steps
    // above create such matrices.
    page.pixels.assign(img.data, img.data + img.total() * 3);
}

bool WritePage(const std::string& path, const Page& page, const Degrade& d, std::string& error) {
    bool ok = false;
    if (!page.encoded.empty()) {
        // The JPEG bytes are written as they are; encoding the pixels again would add a second
        // round of losses.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(page.encoded.data()),
                  static_cast<std::streamsize>(page.encoded.size()));
        ok = out.good();
    } else {
        const cv::Mat img(page.height, page.width, CV_8UC3,
                          const_cast<uint8_t*>(page.pixels.data()));
        ok = cv::imwrite(path, img);
    }
    std::ofstream truth(path + ".truth");
    truth << "answers ";
    // Anything outside printable ASCII, and the backslash itself, is written as \xHH, a backslash
    // as \x5C, so the line can be read back without doubt. The unsigned type keeps bytes from 0x80
    // up from being sign-extended into eight hex digits.
    for (unsigned char c : page.truth) {
        char hex[8];
        if (c >= 0x20 && c < 0x7F && c != '\\')
            truth << c;
        else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            truth << hex;
        }
    }
    if (!page.id.empty()) truth << "\nid " << page.id;
    truth << "\ndpi " << d.dpi << "\nrotate " << d.rotate << "\nscale " << d.scale << "\nstretch "
          << d.stretch << "\ntilt " << d.tiltX << " " << d.tiltY << "\nupside_down "
          << (d.upsideDown ? 1 : 0) << "\nblur " << d.blur << "\nnoise " << d.noise << "\ncontrast "
          << d.contrast << "\nlight " << d.light << "\njpeg " << d.jpeg << "\n";
    for (std::size_t f = 0; f < page.fills.size(); ++f) {
        truth << "field " << f + 1;
        for (Fill fill : page.fills[f]) truth << ' ' << FillName(fill);
        truth << '\n';
    }
    if (!ok || !truth.good()) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace quil::sim::scanner
