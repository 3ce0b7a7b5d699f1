// Statistics of a scored run: each question's difficulty, discrimination and choices, and
// the test's distribution and reliability.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/quil/marking/scoring.h"

namespace quil::cli::marking {

struct ItemStats {
    std::string column, key;
    int count = 0;              // sheets that had the question scored
    double difficulty = 0;      // mean points over the question's points (proportion right)
    double discrimination = 0;  // corrected point-biserial: item against the rest of the test
    bool discriminationKnown = false;    // false when either side does not vary
    std::map<std::string, int> choices;  // every answer given (labels for kinds M and m)
    int blank = 0, multiple = 0;
    std::vector<std::string> flags;  // in words a teacher reads
};

struct TestStats {
    int count = 0;
    double mean = 0, sd = 0, median = 0, min = 0, max = 0;
    double possible = 0;  // the largest maximum of the scored sheets
    double kr20 = 0;      // coefficient alpha; KR-20 when every question is right or wrong
    bool kr20Known = false;
};

// Sample statistics of a set of numbers (population sd, as the reliability needs).
double Mean(const std::vector<double>& x);
double PopulationSd(const std::vector<double>& x);
double Median(std::vector<double> x);
// Pearson correlation; `known` false when either side has no variance.
double Correlation(const std::vector<double>& x, const std::vector<double>& y, bool& known);

TestStats TestStatistics(const std::vector<SheetScore>& scores);
// `records` gives the fields behind the answers (the options chosen on M and m questions).
std::vector<ItemStats> ItemStatistics(const Rules& rules, const std::vector<SheetScore>& scores,
                                      const std::vector<Record>& records);

}  // namespace quil::cli::marking
