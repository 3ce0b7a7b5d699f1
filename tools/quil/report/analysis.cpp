/*
 * Turns the finished statistics of a batch into HTML: a row of cards for the whole test, then a
 * table with one row per question and a small table of options nested in each. Nothing is computed
 * here beyond turning shares into percentages; the "known" flags in the analysis decide whether a
 * figure or a dash appears. Numbers pass through Decimals, which also gives a dash for a value
 * that isn't finite, and names from the batch pass through Html before they join the markup.
 */
#include "tools/quil/report/analysis.h"

#include <cmath>

#include "tools/quil/report/html.h"

namespace quil::cli::report {

namespace {

using namespace marking;

std::string Fixed(double v, int decimals) { return Decimals(v, decimals); }

// All three arguments enter the markup as they are, so a caller escapes whatever may hold markup
// characters. The id has to be unique within the page.
std::string Card(const std::string& value, const std::string& label, const std::string& id) {
    return "<div class=\"card\"><b id=\"" + id + "\">" + value + "</b><span>" + label +
           "</span></div>";
}

}  // namespace

std::string AlphaName(const Batch& b) {
    return b.analysis.dichotomous ? "KR-20" : "coefficient alpha";
}

// The length of z guards the index and the finiteness of z[i] stands for both scores, so t must be
// as long as z.
std::string StandardScoreCards(const Batch& b, std::size_t i) {
    if (i >= b.analysis.z.size() || !std::isfinite(b.analysis.z[i])) return "";
    return Card(Fixed(b.analysis.z[i], 2), "z score", "z-score") +
           Card(Fixed(b.analysis.t[i], 1), "T score", "t-score");
}

// A batch with a count of zero yields an empty string, so the report gets no heading over an empty
// table.
std::string AnalysisSection(const Batch& b) {
    const TestAnalysis& t = b.analysis;
    if (t.count == 0) return "";
    std::string h = "<section id=\"analysis\"><h2>Item analysis</h2><div class=\"cards\">";
    // The sample deviation divides by n − 1 and so has no value for a single sheet, hence its
    // flag; the population deviation divides by n and needs none once count is above zero.
    h += Card(t.sampleSdKnown ? Fixed(t.sampleSd, 2) : "\u2014", "sd, sample (n \u2212 1)",
              "sd-sample");
    h += Card(Fixed(t.populationSd, 2), "sd, population (n)", "sd-population");
    h += Card(t.alphaKnown ? Fixed(t.alpha, 2) : "\u2014", Html(AlphaName(b)), "alpha");
    h += Card(t.intervalKnown ? Fixed(t.alphaLow, 2) + " to " + Fixed(t.alphaHigh, 2) : "\u2014",
              "95 % interval of " + Html(AlphaName(b)) + " (Feldt)", "alpha-interval");
    // The standard error of measurement is derived from the reliability, so it shares alpha's
    // flag.
    h += Card(t.alphaKnown ? Fixed(t.sem, 2) : "\u2014", "standard error of measurement", "sem");
    h += Card(Fixed(t.p10, 1) + " / " + Fixed(t.p25, 1) + " / " + Fixed(t.p75, 1) + " / " +
                  Fixed(t.p90, 1),
              "percentiles 10 / 25 / 75 / 90", "percentiles");
    h += "</div><table id=\"item-analysis\"><thead><tr><th>question</th><th>version</th>"
         "<th class=\"num\">" +
         Html(AlphaName(b)) +
         " without it</th><th class=\"num\">upper \u2212 lower 27 %</th>"
         "<th>options: count, share, point-biserial (key marked \u2713)</th></tr></thead><tbody>";
    for (const ItemAnalysis& it : t.items) {
        std::string options = "<table class=\"compact options\"><tbody>";
        // Share is a fraction: 0.125 is shown as 12.5%. The point-biserial has its own flag, so an
        // option can show a count and share beside a dash.
        for (const OptionStats& o : it.options)
            options += "<tr" + std::string(o.key ? " class=\"ok\"" : "") + "><td class=\"mono\">" +
                       Html(o.option) + (o.key ? " \u2713" : "") + "</td><td class=\"num\">" +
                       std::to_string(o.count) + "</td><td class=\"num\">" +
                       Fixed(100 * o.share, 1) + "%</td><td class=\"num\">" +
                       (o.known ? Fixed(o.pointBiserial, 2) : "\u2014") + "</td></tr>";
        options += "</tbody></table>";
        h += "<tr class=\"analysis\" data-column=\"" + Html(it.column) + "\"><td>" +
             Html(it.column) + "</td><td class=\"mono\">" + Html(it.version) +
             "</td><td class=\"num\">" + (it.alphaKnown ? Fixed(it.alphaIfDeleted, 3) : "\u2014") +
             "</td><td class=\"num\">" + (it.upperLowerKnown ? Fixed(it.upperLower, 2) : "\u2014") +
             "</td><td>" + options + "</td></tr>\n";
    }
    return h + "</tbody></table></section>\n";
}

}  // namespace quil::cli::report
