/*
 * Draws the report's two charts as SVG strings and supplies the escaping and number formatting
 * that the report's HTML uses. Each chart first fixes its scales, then appends shapes in painting
 * order, since later SVG elements cover earlier ones. The question chart gathers its points into
 * groups while drawing them and places labels only afterwards, when every point is known. Text
 * enters the SVG through Html, so names are kept raw until that moment and escaped once.
 */
#include "tools/quil/report/html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/quil/marking/batch.h"
#include "tools/quil/text.h"

namespace quil::cli::report {

namespace {

std::string Fixed(double v, int decimals = 1) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// Escapes the text itself, so callers hand over plain text. The anchor says whether x is the
// start, middle or end of the text; y is its baseline.
std::string Text(double x, double y, const std::string& text, const char* anchor = "middle",
                 const char* cls = "axis") {
    return "<text x=\"" + Fixed(x) + "\" y=\"" + Fixed(y) + "\" text-anchor=\"" + anchor +
           "\" class=\"" + cls + "\">" + Html(text) + "</text>";
}

std::string Line(double x1, double y1, double x2, double y2, const char* cls) {
    return "<line x1=\"" + Fixed(x1) + "\" y1=\"" + Fixed(y1) + "\" x2=\"" + Fixed(x2) +
           "\" y2=\"" + Fixed(y2) + "\" class=\"" + cls + "\"/>";
}

constexpr double kSamePlace = 2.5;  // px: points this close are drawn at one place
constexpr double kCharWidth = 6.2;  // px of a 10 px label character, a little generous
constexpr double kLabelHeight = 10;
// Half the side of the square a point occupies; it equals the r="5" of the circles in ItemChartSvg
// and has to follow it.
constexpr double kDot = 5;

// y grows downwards as in SVG, so y0 is the top edge.
struct Box {
    double x0, y0, x1, y1;
    // Strict comparisons: boxes that merely share an edge don't overlap.
    bool Overlaps(const Box& b) const { return x0 < b.x1 && b.x0 < x1 && y0 < b.y1 && b.y0 < y1; }
    bool Inside(const Box& b) const { return x0 >= b.x0 && x1 <= b.x1 && y0 >= b.y0 && y1 <= b.y1; }
};

struct LabelGroup {
    double x, y;
    std::vector<std::string> names;
};

// Five names "1" to "5" give "1, 2, 3 +2".
std::string GroupLabel(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 3;
    std::string label;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
        label += (i ? ", " : "") + names[i];
    if (names.size() > kShown) label += " +" + std::to_string(names.size() - kShown);
    return label;
}

// Tries eight places around each point, nearest first; returns how many labels found none.
int PlaceLabels(const std::vector<LabelGroup>& groups, const Box& plot, std::string& svg) {
    // All points are entered before the first label is tried, so a label also keeps clear of
    // points whose own turn comes later.
    std::vector<Box> taken;
    for (const LabelGroup& g : groups)
        taken.push_back({g.x - kDot, g.y - kDot, g.x + kDot, g.y + kDot});
    int left = 0;
    for (const LabelGroup& g : groups) {
        const std::string label = GroupLabel(g.names);
        // An estimate, as no font is measured here: "12 (A)" has 6 characters and takes 37.2 px.
        const double w = kCharWidth * static_cast<double>(label.size()), h = kLabelHeight;
        // The left edge and baseline of each place.
        const struct {
            // The order is the preference: right of the point, then left, above and below. Each
            // place starts beyond the 5 px of the point's own box, which would otherwise block its
            // own label.
            double x, y;
        } places[] = {{g.x + 7, g.y + 3.5},     {g.x + 7, g.y - 5},     {g.x + 7, g.y + 12},
                      {g.x - 7 - w, g.y + 3.5}, {g.x - 7 - w, g.y - 5}, {g.x - 7 - w, g.y + 12},
                      {g.x - w / 2, g.y - 8},   {g.x - w / 2, g.y + 16}};
        bool placed = false;
        for (const auto& p : places) {
            // The box runs from 8 px above the baseline to 2 px below it, which leaves room for
            // descenders.
            const Box box{p.x, p.y - h + 2, p.x + w, p.y + 2};
            if (!box.Inside(plot)) continue;
            bool free = true;
            for (std::size_t i = 0; i < taken.size() && free; ++i) {
                free = !box.Overlaps(taken[i]);
            }
            if (!free) continue;
            // A placed label blocks later ones, so where points crowd, the groups that come first
            // keep their labels.
            taken.push_back(box);
            svg += Text(p.x, p.y, label, "start", "dotlabel");
            placed = true;
            break;
        }
        left += placed ? 0 : 1;
    }
    return left;
}

// A step of 1, 2 or 5 times a power of ten that divides 0..most into at most `ticks` steps.
int WholeStep(int most, int ticks) {
    // Steps grow as 1, 2, 5, 10, 20 and so on, and the first that is large enough wins. For most =
    // 37 and 5 ticks, 5 reaches only 25 but 10 reaches 50, so the step is 10.
    for (int scale = 1;; scale *= 10)
        for (const int m : {1, 2, 5})
            if (m * scale * ticks >= most || scale > 100000000) return m * scale;
}

}  // namespace

std::string Html(const std::string& text) {
    std::string out;
    // EscapeText runs first and its result is walked byte by byte. That suits UTF-8, whose
    // multibyte characters contain no ASCII bytes. One pass means the & of a new entity isn't
    // escaped again, and escaped quotes let the result stand inside attributes.
    for (const char c : EscapeText(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string HistogramSvg(const std::vector<double>& scores, double possible,
                         const std::string& axis) {
    constexpr double kW = 640, kH = 260, kLeft = 44, kRight = 12, kTop = 14, kBottom = 40;
    // The axis includes 0 and reaches at least 1, even for an empty list or a maximum of zero. A
    // score of -0.5 moves the low end to -1, so bars still begin at whole points.
    double low = 0, high = std::max(possible, 1.0);
    for (const double s : scores) low = std::min(low, std::floor(s)), high = std::max(high, s);
    // One point per bar (scores k to below k + 1) when that gives no more than 41 bars, else
    // bars a whole number of points wide.
    high = std::floor(high);
    // From 0 to 40 there are 41 bars one point wide. From 0 to 100, 101 / 41 rounds up to a width
    // of 3, and floor(100 / 3) + 1 gives 34 bars.
    const int width = std::max(1, static_cast<int>(std::ceil((high - low + 1) / 41)));
    const int bins = static_cast<int>(std::floor((high - low) / width)) + 1;
    std::vector<int> counts(static_cast<std::size_t>(bins), 0);
    for (const double s : scores) {
        // With a width of 3 a score of 100 falls in bar 33, the last of 34. The clamp below keeps
        // the index inside counts.
        int i = static_cast<int>(std::floor((s - low) / width));
        counts[static_cast<std::size_t>(std::clamp(i, 0, bins - 1))]++;
    }
    // At least 1, so that without scores the step and top stay above zero and the divisions by top
    // hold.
    const int most = std::max(1, *std::max_element(counts.begin(), counts.end()));
    const int step = WholeStep(most, 5);
    // Rounds up to a multiple of the step, so the last tick lands exactly on the top: 37 with step
    // 10 gives 40.
    const int top = (most + step - 1) / step * step;
    const double plotW = kW - kLeft - kRight, plotH = kH - kTop - kBottom, bar = plotW / bins;
    std::string svg = "<svg class=\"chart\" role=\"img\" viewBox=\"0 0 " + Fixed(kW, 0) + " " +
                      Fixed(kH, 0) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\">"
                      "<title>Score distribution</title>";
    // Counts are whole sheets: the ticks are whole numbers.
    for (int v = 0; v <= top; v += step) {
        const double y = kTop + plotH - plotH * v / top;
        svg += Line(kLeft, y, kW - kRight, y, "grid");
        svg += Text(kLeft - 6, y + 4, std::to_string(v), "end");
    }
    // Labels every tenth of the bars, rounded up, so at most ten appear: 34 bars are labelled at
    // every fourth.
    const int every = std::max(1, (bins + 9) / 10);
    for (int i = 0; i < bins; ++i) {
        const double h = plotH * counts[static_cast<std::size_t>(i)] / top;
        const double x = kLeft + i * bar;
        const double from = low + static_cast<double>(i) * width;
        const std::string label = marking::Number(from);
        // With a width of 3 the bar from 12 reads "12 to under 15"; a bar one point wide shows
        // just its lower end.
        const std::string range =
            width == 1 ? label : label + " to under " + marking::Number(from + width);
        // Each bar is inset by 1 px on both sides to leave a gap, but never gets narrower than 1
        // px.
        svg += "<rect class=\"bar\" x=\"" + Fixed(x + 1) + "\" y=\"" + Fixed(kTop + plotH - h) +
               "\" width=\"" + Fixed(std::max(bar - 2, 1.0)) + "\" height=\"" + Fixed(h) +
               "\"><title>" + Html(range) + ": " +
               std::to_string(counts[static_cast<std::size_t>(i)]) + "</title></rect>";
        if (i % every == 0) svg += Text(x + bar / 2, kTop + plotH + 16, label);
    }
    // Drawn after the bars so that the base line stays visible over their lower edges.
    svg += Line(kLeft, kTop + plotH, kW - kRight, kTop + plotH, "axisline");
    svg += Text(kLeft + plotW / 2, kH - 6, axis);
    svg += "<text class=\"axis\" transform=\"translate(12 " + Fixed(kTop + plotH / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">sheets</text>";
    return svg + "</svg>";
}

// Each item with a count and a known discrimination becomes a circle; its title holds the exact
// figures even where its label is left out.
std::string ItemChartSvg(const std::vector<marking::ItemStats>& items) {
    constexpr double kW = 640, kH = 336, kLeft = 48, kRight = 16, kTop = 14, kBottom = 58;
    constexpr double kLow = -0.5, kHigh = 1.0;  // discrimination shown
    const double plotW = kW - kLeft - kRight, plotH = kH - kTop - kBottom;
    auto X = [&](double p) { return kLeft + plotW * p; };
    // Turns the scale over, as SVG's y grows downwards: the plot is 264 px high, so 0.25 lies at
    // 14 + 264 × 0.75 / 1.5 = 146. A value below -0.5 is held at the bottom edge, while the
    // circle's title still gives the true number.
    auto Y = [&](double r) {
        return kTop + plotH * (kHigh - std::clamp(r, kLow, kHigh)) / (kHigh - kLow);
    };
    std::string svg = "<svg class=\"chart\" role=\"img\" viewBox=\"0 0 " + Fixed(kW, 0) + " " +
                      Fixed(kH, 0) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\">"
                      "<title>Difficulty against discrimination</title>";
    // Bands: weak discrimination below 0.2; very hard below 0.25, too easy from 0.95.
    svg += "<rect class=\"band\" x=\"" + Fixed(X(0)) + "\" y=\"" + Fixed(Y(0.2)) + "\" width=\"" +
           Fixed(plotW) + "\" height=\"" + Fixed(Y(kLow) - Y(0.2)) + "\"/>";
    // The bands come before the grid and the points, so they lie behind both.
    svg += "<rect class=\"band\" x=\"" + Fixed(X(0)) + "\" y=\"" + Fixed(Y(kHigh)) + "\" width=\"" +
           Fixed(X(0.25) - X(0)) + "\" height=\"" + Fixed(plotH) + "\"/>";
    svg += "<rect class=\"band\" x=\"" + Fixed(X(0.95)) + "\" y=\"" + Fixed(Y(kHigh)) +
           "\" width=\"" + Fixed(X(1) - X(0.95)) + "\" height=\"" + Fixed(plotH) + "\"/>";
    // Seven lines from -0.5 to 1. Quarters are exact in binary, so the comparison with 0 finds the
    // axis line reliably.
    for (int g = 0; g <= 6; ++g) {
        const double r = kLow + g * 0.25;
        svg += Line(kLeft, Y(r), kW - kRight, Y(r), r == 0 ? "axisline" : "grid");
        svg += Text(kLeft - 6, Y(r) + 4, Fixed(r, 2), "end");
    }
    for (int g = 0; g <= 4; ++g) {
        svg += Line(X(g / 4.0), kTop, X(g / 4.0), kTop + plotH, "grid");
        svg += Text(X(g / 4.0), kTop + plotH + 16, Fixed(g / 4.0, 2));
    }
    // Points drawn at the same place share one label; every label goes where it covers no
    // other label and no point, or is left out (the point keeps its title).
    std::vector<LabelGroup> groups;
    for (const marking::ItemStats& it : items) {
        // An undefined discrimination has no place on the chart (the table says "—").
        if (it.count == 0 || !it.discriminationKnown) continue;
        const double r = it.discrimination;
        const double x = X(it.difficulty), y = Y(r);
        const char* cls = it.flags.empty() ? "dot" : "dot flagged";
        svg += "<circle class=\"" + std::string(cls) + "\" cx=\"" + Fixed(x) + "\" cy=\"" +
               Fixed(y) + "\" r=\"5\"><title>" + Html(it.column) +
               (it.version.empty() ? "" : " (version " + Html(it.version) + ")") + ": difficulty " +
               Fixed(it.difficulty, 2) + ", discrimination " + Fixed(it.discrimination, 2) +
               "</title></circle>";
        // The distance is taken to the group's first point, whose place the group keeps, so a
        // chain of close points can't drag the label along. Both x and y must be within the limit.
        auto same = std::find_if(groups.begin(), groups.end(), [&](const LabelGroup& g) {
            return std::abs(g.x - x) < kSamePlace && std::abs(g.y - y) < kSamePlace;
        });
        // insert may move the vector's storage, so the iterator it returns is the one used from
        // here on.
        if (same == groups.end()) same = groups.insert(groups.end(), LabelGroup{x, y, {}});
        // The version tells apart the same question in two versions, such as "7 (A)" and "7 (B)".
        // Names stay unescaped here because Text escapes the finished label.
        same->names.push_back(it.version.empty() ? it.column : it.column + " (" + it.version + ")");
    }
    const Box plot{kLeft, kTop, kW - kRight, kTop + plotH};
    // Runs after the loop because it needs the place of every point; the labels therefore also
    // paint over the circles.
    const int left = PlaceLabels(groups, plot, svg);
    if (left > 0)
        svg += Text(kW - kRight, kH - 4,
                    std::to_string(left) + (left == 1 ? " label" : " labels") +
                        " left out where points crowd: the table names every question",
                    "end");
    // The axis title sits at y = 312 and the note on missing labels at 332, so both fit below the
    // plot.
    svg += Text(kLeft + plotW / 2, kTop + plotH + 34, "difficulty (proportion right)");
    svg += "<text class=\"axis\" transform=\"translate(12 " + Fixed(kTop + plotH / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">discrimination</text>";
    return svg + "</svg>";
}

// Not-a-number and infinities become a dash, so callers needn't test for them before formatting.
std::string Decimals(double value, int decimals) {
    return std::isfinite(value) ? marking::FixedNumber(value, decimals) : "\u2014";
}

}  // namespace quil::cli::report
