// How the report's charts look: a palette that colour-blind readers tell apart, a second cue
// (filled or hollow) for what colour says, a legend, and print that keeps the text legible.
#pragma once

#include <string>

namespace quil::cli::report {

// The charts' colours (Okabe and Ito's palette); each stands at least 3:1 against white.
constexpr const char* kChartBlue = "#0072B2";        // bars, questions without a flag
constexpr const char* kChartVermillion = "#B35000";  // flagged questions, drawn hollow
constexpr const char* kChartBandEdge = "#946200";    // the dashed edge of a band
constexpr const char* kChartBandFill = "#f6eddc";    // the band itself, behind the points

// The score histogram's axis: points, or the percent of each sheet's maximum when the
// versions' maxima differ.
constexpr const char* kScoreAxisPoints = "score (points)";
constexpr const char* kScoreAxisPercent = "score (percent of the sheet's maximum)";

// The charts' style sheet; it follows the report's, so its rules win.
std::string ChartStyle();
// The legend of the difficulty and discrimination chart.
std::string ItemChartLegend();

}  // namespace quil::cli::report
