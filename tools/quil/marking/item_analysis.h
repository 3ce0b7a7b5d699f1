// The item analysis beyond difficulty and discrimination: the reliability's interval and the
// standard error of measurement, alpha without each question, the upper-lower index, every
// option's share and point-biserial, percentiles and each student's z and T score.
#pragma once

#include <string>
#include <vector>

#include "tools/quil/marking/scoring.h"

namespace quil::cli::marking {

struct OptionStats {
    std::string option;  // an answer as read; "blank" and "multiple" for those outcomes
    int count = 0;
    double share = 0;          // of the sheets that had the question scored
    double pointBiserial = 0;  // the choice against the rest of the test
    bool known = false;
    bool key = false;
};

struct ItemAnalysis {
    std::string column, version;  // version "" when the job has one key
    double alphaIfDeleted = 0;    // on the question's first row only: it is the whole test's
    bool alphaKnown = false;
    double upperLower = 0;  // upper 27 % minus lower 27 % of the version's sheets, proportion right
    bool upperLowerKnown = false;
    std::vector<OptionStats> options;  // the key first, then by count
};

struct TestAnalysis {
    int count = 0, itemCount = 0;
    double sampleSd = 0, populationSd = 0;
    bool sampleSdKnown = false;
    double alpha = 0, alphaLow = 0, alphaHigh = 0, sem = 0;  // 95 % interval (Feldt)
    bool alphaKnown = false, intervalKnown = false;
    bool dichotomous = true;  // every question right or wrong: alpha is KR-20
    double p10 = 0, p25 = 0, p75 = 0, p90 = 0;
    std::vector<ItemAnalysis> items;  // per question (and version)
    std::vector<double> z, t;         // per score; NaN where unscored or sd is 0
};

TestAnalysis AnalyseTest(const Rules& rules, const std::vector<SheetScore>& scores);

// The quantile `p` (0..1) of `x` by linear interpolation between order statistics (the
// spreadsheet's PERCENTILE.INC).
double Percentile(std::vector<double> x, double p);
// The quantile of the F distribution with `d1` and `d2` degrees of freedom; NaN when undefined.
double FQuantile(double p, double d1, double d2);

}  // namespace quil::cli::marking
