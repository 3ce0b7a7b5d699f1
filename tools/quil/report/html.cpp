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

std::string Text(double x, double y, const std::string& text, const char* anchor = "middle",
                 const char* cls = "axis") {
    return "<text x=\"" + Fixed(x) + "\" y=\"" + Fixed(y) + "\" text-anchor=\"" + anchor +
           "\" class=\"" + cls + "\">" + Html(text) + "</text>";
}

std::string Line(double x1, double y1, double x2, double y2, const char* cls) {
    return "<line x1=\"" + Fixed(x1) + "\" y1=\"" + Fixed(y1) + "\" x2=\"" + Fixed(x2) +
           "\" y2=\"" + Fixed(y2) + "\" class=\"" + cls + "\"/>";
}

}  // namespace

std::string Html(const std::string& text) {
    std::string out;
    for (const char c : EscapeBytes(text)) {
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

std::string HistogramSvg(const std::vector<double>& scores, double possible) {
    constexpr double kW = 640, kH = 260, kLeft = 44, kRight = 12, kTop = 14, kBottom = 40;
    double low = 0, high = std::max(possible, 1.0);
    for (const double s : scores) low = std::min(low, std::floor(s)), high = std::max(high, s);
    // One point per bar (scores k to below k + 1) when that gives no more than 41 bars.
    high = std::floor(high);
    const bool narrow = high - low <= 40;
    const int bins = narrow ? static_cast<int>(high - low) + 1 : 20;
    const double width = narrow ? 1 : (high - low) / bins;
    std::vector<int> counts(static_cast<std::size_t>(bins), 0);
    for (const double s : scores) {
        int i = static_cast<int>(std::floor((s - low) / width));
        counts[static_cast<std::size_t>(std::clamp(i, 0, bins - 1))]++;
    }
    const int top = std::max(1, *std::max_element(counts.begin(), counts.end()));
    const double plotW = kW - kLeft - kRight, plotH = kH - kTop - kBottom, bar = plotW / bins;
    std::string svg = "<svg class=\"chart\" role=\"img\" viewBox=\"0 0 " + Fixed(kW, 0) + " " +
                      Fixed(kH, 0) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\">"
                      "<title>Score distribution</title>";
    for (int g = 0; g <= 4; ++g) {
        const double v = top * g / 4.0, y = kTop + plotH - plotH * g / 4.0;
        svg += Line(kLeft, y, kW - kRight, y, "grid");
        svg += Text(kLeft - 6, y + 4, marking::Number(v, 1), "end");
    }
    for (int i = 0; i < bins; ++i) {
        const double h = plotH * counts[static_cast<std::size_t>(i)] / top;
        const double x = kLeft + i * bar;
        const double from = low + i * width;
        const std::string label =
            width == 1 ? marking::Number(from)
                       : marking::Number(from, 1) + "-" + marking::Number(from + width, 1);
        svg += "<rect class=\"bar\" x=\"" + Fixed(x + 1) + "\" y=\"" + Fixed(kTop + plotH - h) +
               "\" width=\"" + Fixed(std::max(bar - 2, 1.0)) + "\" height=\"" + Fixed(h) +
               "\"><title>" + Html(label) + ": " +
               std::to_string(counts[static_cast<std::size_t>(i)]) + "</title></rect>";
        const int every = std::max(1, bins / 10);
        if (i % every == 0) svg += Text(x + bar / 2, kTop + plotH + 16, label);
    }
    svg += Line(kLeft, kTop + plotH, kW - kRight, kTop + plotH, "axisline");
    svg += Text(kLeft + plotW / 2, kH - 6, "score");
    return svg + "</svg>";
}

std::string ItemChartSvg(const std::vector<marking::ItemStats>& items) {
    constexpr double kW = 640, kH = 320, kLeft = 48, kRight = 16, kTop = 14, kBottom = 42;
    constexpr double kLow = -0.5, kHigh = 1.0;  // discrimination shown
    const double plotW = kW - kLeft - kRight, plotH = kH - kTop - kBottom;
    auto X = [&](double p) { return kLeft + plotW * p; };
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
    svg += "<rect class=\"band\" x=\"" + Fixed(X(0)) + "\" y=\"" + Fixed(Y(kHigh)) + "\" width=\"" +
           Fixed(X(0.25) - X(0)) + "\" height=\"" + Fixed(plotH) + "\"/>";
    svg += "<rect class=\"band\" x=\"" + Fixed(X(0.95)) + "\" y=\"" + Fixed(Y(kHigh)) +
           "\" width=\"" + Fixed(X(1) - X(0.95)) + "\" height=\"" + Fixed(plotH) + "\"/>";
    for (int g = 0; g <= 6; ++g) {
        const double r = kLow + g * 0.25;
        svg += Line(kLeft, Y(r), kW - kRight, Y(r), r == 0 ? "axisline" : "grid");
        svg += Text(kLeft - 6, Y(r) + 4, Fixed(r, 2), "end");
    }
    for (int g = 0; g <= 4; ++g) {
        svg += Line(X(g / 4.0), kTop, X(g / 4.0), kTop + plotH, "grid");
        svg += Text(X(g / 4.0), kTop + plotH + 16, Fixed(g / 4.0, 2));
    }
    for (const marking::ItemStats& it : items) {
        if (it.count == 0) continue;
        const double r = it.discriminationKnown ? it.discrimination : 0;
        const char* cls = it.flags.empty() ? "dot" : "dot flagged";
        svg += "<circle class=\"" + std::string(cls) + "\" cx=\"" + Fixed(X(it.difficulty)) +
               "\" cy=\"" + Fixed(Y(r)) + "\" r=\"5\"><title>" + Html(it.column) + ": difficulty " +
               Fixed(it.difficulty, 2) + ", discrimination " +
               (it.discriminationKnown ? Fixed(it.discrimination, 2) : std::string("-")) +
               "</title></circle>";
        svg += Text(X(it.difficulty) + 7, Y(r) - 6, it.column, "start", "dotlabel");
    }
    svg += Text(kLeft + plotW / 2, kH - 6, "difficulty (proportion right)");
    svg += "<text class=\"axis\" transform=\"translate(12 " + Fixed(kTop + plotH / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">discrimination</text>";
    return svg + "</svg>";
}

}  // namespace quil::cli::report
