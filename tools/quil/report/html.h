// Pieces of the batch report: escaped text and the charts as inline SVG.
#pragma once

#include <string>
#include <vector>

#include "tools/quil/marking/batch.h"
#include "tools/quil/marking/stats.h"
#include "tools/quil/report/charts.h"

namespace quil::cli::report {

// Text for HTML: markup characters as entities; UTF-8 text in any script stays as it is, control
// bytes and bytes that are no UTF-8 become \xHH (EscapeText).
std::string Html(const std::string& text);

// Numbers of one table column (marking::ColumnDecimals): a value with exactly `decimals`
// places, "—" when it is not finite.
using marking::ColumnDecimals;
std::string Decimals(double value, int decimals);

// The score distribution: one bar per point (k to below k + 1) when the scores span up to
// 41 points, else bars of the fewest whole points that keep them to 41, from 0 (or the lowest
// score) to the maximum; the count axis has whole-number ticks; `axis` names what the scores are.
std::string HistogramSvg(const std::vector<double>& scores, double possible,
                         const std::string& axis = kScoreAxisPoints);
// Each question as a point: difficulty across, discrimination up, with the bands where a
// question is too easy, very hard or tells students apart weakly. Questions at the same place
// share a label; a label that would cover another label or a point is left out and counted.
std::string ItemChartSvg(const std::vector<marking::ItemStats>& items);

}  // namespace quil::cli::report
