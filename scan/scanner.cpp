// Registration, the quality gate and sampling of one page.
#include "scan/scanner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace quil::scan {

namespace {

constexpr int kLevels = 15;
constexpr int kSamplesAcross = 9;  // sample points across one bubble, each way
constexpr double kInner = 0.72;    // of the bubble: inside its printed outline

std::string Format(const char* format, double a, double b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The page in one 8-bit channel: the red one of a colour scan, where the drop-out print fades.
cv::Mat Channel(const CImageView& image) {
    const int type = image.channels == 3 ? CV_8UC3 : CV_8UC1;
    cv::Mat view(image.height, image.width, type, const_cast<uint8_t*>(image.pixels),
                 static_cast<std::size_t>(image.stride));
    if (image.channels == 1) return view;
    cv::Mat red;
    cv::extractChannel(view, red, 2);
    return red;
}

struct CBlob {
    cv::Point2d centre;
    double area;
    bool edge;  // touches the picture's border: cut off
};

// Solid, square, dark blobs: the candidates for corner marks.
std::vector<CBlob> Blobs(const cv::Mat& grey) {
    cv::Mat small;
    // Marks are found on a copy at most 1000 pixels across: enough for a 6 mm square.
    const double shrink = std::min(1.0, 1000.0 / std::max(grey.cols, grey.rows));
    cv::resize(grey, small, cv::Size(), shrink, shrink, cv::INTER_AREA);
    int block = std::max(small.cols, small.rows) / 8;
    block += block % 2 == 0 ? 1 : 0;
    cv::Mat ink;
    cv::adaptiveThreshold(small, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                          std::max(block, 31), 25);
    std::vector<std::vector<cv::Point>> contours;
    // Every contour, not only the outermost: on a photo the table around the page is dark
    // too, and the marks lie inside the page's hole in it.
    cv::findContours(ink, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<CBlob> blobs;
    // A corner mark is 2 % of the page's height; anything far smaller or larger is not one.
    const double least = std::pow(std::max(small.cols, small.rows) * 0.006, 2);
    const double most = std::pow(std::max(small.cols, small.rows) * 0.05, 2);
    for (const auto& c : contours) {
        const double area = cv::contourArea(c);
        if (area < least || area > most) continue;
        const cv::RotatedRect box = cv::minAreaRect(c);
        const double w = box.size.width, h = box.size.height;
        if (w < 1 || h < 1 || std::max(w, h) / std::min(w, h) > 1.6) continue;
        if (area / (w * h) < 0.75) continue;
        const cv::Rect r = cv::boundingRect(c);
        const bool edge = r.x <= 1 || r.y <= 1 || r.x + r.width >= small.cols - 1 ||
                          r.y + r.height >= small.rows - 1;
        blobs.push_back(CBlob{cv::Point2d(box.center.x / shrink, box.center.y / shrink),
                              area / shrink / shrink, edge});
    }
    return blobs;
}

// The four corner marks, top left first and clockwise in the picture; an empty text when found.
std::string FindMarks(const cv::Mat& grey, std::array<CBlob, 4>& marks) {
    const std::vector<CBlob> blobs = Blobs(grey);
    const cv::Point2d mid(grey.cols / 2.0, grey.rows / 2.0);
    const char* names[4] = {"top left", "top right", "bottom right", "bottom left"};
    for (int q = 0; q < 4; ++q) {
        const bool right = q == 1 || q == 2, bottom = q >= 2;
        double largest = 0;
        for (const CBlob& b : blobs)
            if ((b.centre.x > mid.x) == right && (b.centre.y > mid.y) == bottom)
                largest = std::max(largest, b.area);
        const CBlob* best = nullptr;
        double far = -1;
        for (const CBlob& b : blobs) {
            if ((b.centre.x > mid.x) != right || (b.centre.y > mid.y) != bottom) continue;
            if (b.area < 0.5 * largest) continue;
            const double d = cv::norm(b.centre - mid);
            if (d > far) far = d, best = &b;
        }
        if (best == nullptr) return std::string("the ") + names[q] + " corner mark is missing";
        if (best->edge)
            return std::string("the ") + names[q] + " corner mark is cut off by the picture's edge";
        marks[q] = *best;
    }
    return "";
}

// Bilinear value at a point; the border value outside.
inline double At(const cv::Mat& grey, double x, double y) {
    const int x0 = std::clamp(static_cast<int>(std::floor(x)), 0, grey.cols - 2);
    const int y0 = std::clamp(static_cast<int>(std::floor(y)), 0, grey.rows - 2);
    const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
    const uint8_t* r0 = grey.ptr<uint8_t>(y0);
    const uint8_t* r1 = grey.ptr<uint8_t>(y0 + 1);
    const double top = r0[x0] + fx * (r0[x0 + 1] - r0[x0]);
    const double low = r1[x0] + fx * (r1[x0 + 1] - r1[x0]);
    return top + fy * (low - top);
}

struct CMapping {
    cv::Matx33d h;
    cv::Point2d Map(CPoint p) const {
        const cv::Vec3d v = h * cv::Vec3d(p.x, p.y, 1.0);
        return cv::Point2d(v[0] / v[2], v[1] / v[2]);
    }
};

// Mean value of the ellipse (centre, half axes in mm) sampled on a grid of points; with
// `darkest`, the mean of its darkest third only, so that a tick or a cross, which covers less of
// a bubble than a fill, still reads as a mark while even residue stays as light as it is.
double Ellipse(const cv::Mat& grey, const CMapping& m, CPoint c, double rx, double ry,
               bool darkest = false) {
    double values[kSamplesAcross * kSamplesAcross];
    double sum = 0;
    int n = 0;
    for (int i = 0; i < kSamplesAcross; ++i) {
        const double u = (2.0 * i + 1) / kSamplesAcross - 1;
        for (int j = 0; j < kSamplesAcross; ++j) {
            const double v = (2.0 * j + 1) / kSamplesAcross - 1;
            if (u * u + v * v > 1.0) continue;
            const cv::Point2d p = m.Map(CPoint{c.x + u * rx, c.y + v * ry});
            values[n] = At(grey, p.x, p.y);
            sum += values[n++];
        }
    }
    if (n == 0) return 255;
    if (!darkest) return sum / n;
    const int half = (n + 2) / 3;
    std::nth_element(values, values + half, values + n);
    double dark = 0;
    for (int i = 0; i < half; ++i) dark += values[i];
    return dark / half;
}

double Mark(const cv::Mat& grey, const CMapping& m, const CSheetLayout& l, int k) {
    return Ellipse(grey, m, l.marks[k], l.markSize * 0.3, l.markSize * 0.3);
}

// The paper at every corner of the grid's cells, (rows + 1) x (columns + 1).
std::vector<double> Corners(const cv::Mat& grey, const CMapping& m, const CSheetLayout& l) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(l.rows + 1) * (l.columns + 1));
    const double r = 0.12 * std::min(l.rowPitch, l.columnPitch);
    for (int y = 0; y <= l.rows; ++y)
        for (int x = 0; x <= l.columns; ++x) {
            const CPoint p{l.left + x * l.columnPitch, l.top + y * l.rowPitch};
            out.push_back(Ellipse(grey, m, p, r, r));
        }
    return out;
}

// How far the left edge of a corner mark spreads, in page mm: from 10 % to 90 % of the way
// between paper and print.
double EdgeSpread(const cv::Mat& grey, const CMapping& m, const CSheetLayout& l, int k) {
    const double h = l.markSize / 2;
    constexpr int kSteps = 61;
    const double span = std::min(1.5, h * 0.8);
    double values[kSteps];
    for (int s = 0; s < kSteps; ++s) {
        const double t = -span + 2 * span * s / (kSteps - 1);  // from outside to inside
        const cv::Point2d q = m.Map(CPoint{l.marks[k].x - h + t, l.marks[k].y});
        values[s] = At(grey, q.x, q.y);
    }
    // Paper and print as this edge sees them: uneven light shifts both.
    const double paper = *std::max_element(values, values + kSteps / 3);
    const double print = *std::min_element(values + 2 * kSteps / 3, values + kSteps);
    double lo = NAN, hi = NAN;
    for (int s = 0; s < kSteps; ++s) {
        const double t = -span + 2 * span * s / (kSteps - 1);
        const double darkness = (paper - values[s]) / std::max(1.0, paper - print);
        if (std::isnan(lo) && darkness >= 0.1) lo = t;
        if (std::isnan(hi) && darkness >= 0.9) hi = t;
    }
    if (std::isnan(lo) || std::isnan(hi)) return 2 * span;
    return hi - lo;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const std::size_t k = static_cast<std::size_t>(p * (v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

double SolidDarkness(const cv::Mat& grey, const CMapping& m, const CSheetLayout& l) {
    double sum = 0;
    int n = 0;
    for (const CSolidRun& s : l.solid)
        for (int c = s.firstColumn; c <= s.lastColumn; ++c, ++n)
            sum += 255 - Ellipse(grey, m, l.CellCentre(s.row, c), l.BubbleHalfWidth(),
                                 l.BubbleHalfHeight());
    return n > 0 ? sum / n : 0;
}

// The cells beside the printed solid cells that this form leaves blank: on a sheet of this form
// they are paper. A sheet of another form laid out alike shows its own solid print there.
bool SolidWhereThisFormPrintsIt(const CSheetLayout& l, const std::vector<uint8_t>& grid) {
    std::vector<uint8_t> kind(grid.size(), 0);  // 1 solid, 2 option
    auto at = [&](int row, int column) {
        return static_cast<std::size_t>(row - 1) * l.columns + column - 1;
    };
    for (const CSolidRun& s : l.solid)
        for (int c = s.firstColumn; c <= s.lastColumn; ++c)
            if (s.row >= 1 && s.row <= l.rows && c >= 1 && c <= l.columns) kind[at(s.row, c)] = 1;
    for (const COptionCell& o : l.options)
        if (o.row <= l.rows && o.column <= l.columns) kind[at(o.row, o.column)] = 2;
    constexpr int kPrinted = 8;
    auto blank = [&](int row, int column) {
        if (row < 1 || row > l.rows || column < 1 || column > l.columns) return true;
        const std::size_t i = at(row, column);
        return kind[i] != 0 || grid[i] < kPrinted;
    };
    for (const CSolidRun& s : l.solid) {
        if (!blank(s.row, s.firstColumn - 1) || !blank(s.row, s.lastColumn + 1)) return false;
        for (int c = s.firstColumn; c <= s.lastColumn; ++c)
            if (!blank(s.row - 1, c) || !blank(s.row + 1, c)) return false;
    }
    return true;
}

CMapping Fit(const std::array<CBlob, 4>& found, const CSheetLayout& l, int turn) {
    std::vector<cv::Point2d> page, picture;
    for (int q = 0; q < 4; ++q) {
        const CPoint p = l.marks[(q + turn) % 4];
        page.emplace_back(p.x, p.y);
        picture.push_back(found[q].centre);
    }
    CMapping m;
    m.h = cv::Matx33d(cv::findHomography(page, picture, 0));
    return m;
}

// The ID's QR code, read from its square warped upright at a fixed resolution (the fit undoes
// rotation, perspective and a sheet fed upside down); empty when none is read.
std::string ReadId(const cv::Mat& grey, const CMapping& m, const CSheetLayout& l) {
    constexpr double kPixelsPerMm = 10, kQuiet = 3;  // mm of paper taken in around the square
    const double x0 = l.idCorner.x - kQuiet, y0 = l.idCorner.y - kQuiet;
    const int side = static_cast<int>(std::lround((l.idSide + 2 * kQuiet) * kPixelsPerMm));
    const cv::Matx33d toPage(1 / kPixelsPerMm, 0, x0, 0, 1 / kPixelsPerMm, y0, 0, 0, 1);
    cv::Mat square;
    cv::warpPerspective(grey, square, cv::Mat(m.h * toPage), cv::Size(side, side),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(false);
    const ZXing::Result found =
        ZXing::ReadBarcode(ZXing::ImageView(square.data, square.cols, square.rows,
                                            ZXing::ImageFormat::Lum, static_cast<int>(square.step)),
                           hints);
    if (!found.isValid()) return "";
    std::string text = found.text();
    if (text.size() > kMostIdBytes) text.resize(kMostIdBytes);
    return text;
}

}  // namespace

void ScanPage(const CImageView& image, const CSheetLayout& layout, CScanResult& result) {
    result = CScanResult();
    if (image.pixels == nullptr || image.width < 16 || image.height < 16) {
        result.reason = "the picture is empty";
        return;
    }
    const cv::Mat grey = Channel(image);
    std::array<CBlob, 4> found{};
    result.reason = FindMarks(grey, found);
    if (!result.reason.empty()) return;

    // A sheet fed upside down shows its marks in the same corners: the printed solid cells
    // (format mark, test lines) say which way up it lies.
    const CMapping upright = Fit(found, layout, 0), turned = Fit(found, layout, 2);
    result.turned = SolidDarkness(grey, turned, layout) > SolidDarkness(grey, upright, layout);
    const CMapping& m = result.turned ? turned : upright;

    const cv::Point2d a = m.Map(layout.marks[0]), b = m.Map(layout.marks[1]),
                      d = m.Map(layout.marks[3]);
    const double scaleX = cv::norm(b - a) / (layout.marks[1].x - layout.marks[0].x);
    const double scaleY = cv::norm(d - a) / (layout.marks[3].y - layout.marks[0].y);
    const double scale = std::min(scaleX, scaleY);
    result.cellPixels = scale * std::min(layout.rowPitch, layout.columnPitch);
    // A blob taken for a mark must have a mark's size where the fit puts it.
    for (int q = 0; q < 4; ++q) {
        const double expected = std::pow(layout.markSize * scale, 2);
        if (found[q].area < 0.45 * expected || found[q].area > 2.2 * expected) {
            result.reason =
                "a corner mark is missing or cut off: the marks found do not form "
                "the sheet's rectangle";
            return;
        }
    }
    if (result.cellPixels < kLeastCellPixels) {
        result.reason = Format(
            "the resolution is too low for the grid: a cell is %.1f pixels, at least %.0f are "
            "needed (scan at 150 dpi or more)",
            result.cellPixels, kLeastCellPixels);
        return;
    }

    std::array<double, 4> blacks;
    for (int k = 0; k < 4; ++k) blacks[k] = Mark(grey, m, layout, k);
    std::sort(blacks.begin(), blacks.end());
    const double print = (blacks[1] + blacks[2]) / 2;
    const std::vector<double> corners = Corners(grey, m, layout);
    const double paper = Percentile(corners, 0.9);
    result.paper = static_cast<int>(std::lround(paper));
    result.print = static_cast<int>(std::lround(print));
    if (paper < 90) {
        result.reason = Format(
            "under-exposed: the paper reads %.0f of 255, too dark to tell "
            "marks from paper",
            paper);
        return;
    }
    if (print > 150) {
        result.reason = Format(
            "over-exposed: the printed marks read %.0f of 255, too light to "
            "tell marks from paper",
            print);
        return;
    }
    if (paper - print < 70) {
        result.reason = Format(
            "too little contrast: paper %.0f and print %.0f of 255 are too "
            "close to tell marks apart",
            paper, print);
        return;
    }
    std::array<double, 4> spreads;
    for (int k = 0; k < 4; ++k) spreads[k] = EdgeSpread(grey, m, layout, k) * scale;
    std::sort(spreads.begin(), spreads.end());
    result.edgePixels = (spreads[1] + spreads[2]) / 2;
    if (result.edgePixels > kMostBlurOfCell * result.cellPixels) {
        result.reason = Format(
            "too blurred: a printed edge spreads over %.1f pixels where a "
            "cell is %.1f",
            result.edgePixels, result.cellPixels);
        return;
    }

    // Every cell against the paper at its own corners (uneven light scales paper and print
    // alike), in levels of the reader's 0..15.
    const int across = layout.columns + 1;
    std::vector<double> levels(static_cast<std::size_t>(layout.rows) * layout.columns, 0);
    const double rx = layout.BubbleHalfWidth() * kInner, ry = layout.BubbleHalfHeight() * kInner;
    for (int row = 1; row <= layout.rows; ++row) {
        const int y = layout.rows - row;  // corner row above the cell
        for (int column = 1; column <= layout.columns; ++column) {
            std::array<double, 4> around = {
                corners[static_cast<std::size_t>(y * across + column - 1)],
                corners[static_cast<std::size_t>(y * across + column)],
                corners[static_cast<std::size_t>((y + 1) * across + column - 1)],
                corners[static_cast<std::size_t>((y + 1) * across + column)]};
            std::sort(around.begin(), around.end());
            const double white = std::clamp(around[2], 0.6 * paper, paper * 1.2);
            const double black = print * white / paper;
            const double v = Ellipse(grey, m, layout.CellCentre(row, column), rx, ry, true);
            levels[static_cast<std::size_t>(row - 1) * layout.columns + column - 1] =
                kLevels * (white - v) / std::max(1.0, white - black);
        }
    }
    // An empty bubble is not quite paper where the drop-out print shows (a grey scan): most
    // bubbles of a sheet are empty, and what they read is taken off every bubble.
    std::vector<double> bubbles;
    bubbles.reserve(layout.options.size());
    auto index = [&](const COptionCell& o) {
        return static_cast<std::size_t>(o.row - 1) * layout.columns + o.column - 1;
    };
    for (const COptionCell& o : layout.options)
        if (o.row <= layout.rows && o.column <= layout.columns) bubbles.push_back(levels[index(o)]);
    const double empty = std::max(0.0, Percentile(bubbles, 0.3));
    for (const COptionCell& o : layout.options)
        if (o.row <= layout.rows && o.column <= layout.columns) levels[index(o)] -= empty;
    result.grid.resize(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        result.grid[i] = static_cast<uint8_t>(
            std::clamp(std::lround(levels[i]), 0L, static_cast<long>(kLevels)));
    if (!SolidWhereThisFormPrintsIt(layout, result.grid)) {
        result.reason =
            "the wrong form: the printed format mark and test lines are not where "
            "this form prints them";
        return;
    }
    if (layout.idSide > 0) result.id = ReadId(grey, m, layout);
    result.read = true;
}

}  // namespace quil::scan
