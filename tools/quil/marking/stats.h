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
    std::string version;           // the version whose sheets these are; empty without versions
    int count = 0;                 // sheets that had the question scored
    int answered = 0;              // of them, sheets with an answer (neither blank nor multiple)
    double difficulty = 0;         // mean points over the question's points (proportion right)
    bool difficultyKnown = false;  // false when no sheet had the question scored
    double discrimination = 0;     // corrected point-biserial: item against the rest of the test
    bool discriminationKnown = false;    // false when either side does not vary
    std::map<std::string, int> choices;  // every answer given (option sets as "A+C")
    int blank = 0, multiple = 0;
    std::vector<std::string> flags;  // in words a teacher reads
};

struct TestStats {
    int count = 0;  // scored sheets; every figure below is undefined when 0
    double mean = 0, sd = 0, median = 0, min = 0, max = 0;
    double possible = 0;       // the largest maximum of the scored sheets
    bool mixedMaxima = false;  // the sheets' maxima differ: points do not compare, percents do
    double meanPercent = 0, sdPercent = 0;
    double kr20 = 0;  // coefficient alpha; KR-20 when every question is right or wrong
    bool kr20Known = false;
};

// The figures of one version's sheets.
struct VersionStats {
    std::string version;
    TestStats test;
};

// How a batch's reliability is labelled wherever it is shown.
inline constexpr char kAlphaLabel[] = "coefficient alpha; equals KR-20 for right/wrong items";
// Fewer scored sheets than this (per version) get no item flags: one sheet makes every question
// "everybody" or "nobody".
inline constexpr int kFewestForFlags = 10;

// Sample statistics of a set of numbers (population sd, as the reliability needs).
double Mean(const std::vector<double>& x);
double PopulationSd(const std::vector<double>& x);
double Median(std::vector<double> x);
// Pearson correlation; `known` false when either side has no variance.
double Correlation(const std::vector<double>& x, const std::vector<double>& y, bool& known);

// The figures of all scored sheets. With several versions, the reliability is alpha pooled
// within versions (each version's item and total scores taken about that version's means) over
// the questions every sheet scores.
TestStats TestStatistics(const std::vector<SheetScore>& scores);
// One entry per version of the scored sheets, in version order; empty without versions.
std::vector<VersionStats> VersionStatistics(const std::vector<SheetScore>& scores);
// Each question's figures, per version when the sheets have versions (then only the questions
// the version's key scores). `records` gives the fields behind the answers.
std::vector<ItemStats> ItemStatistics(const Rules& rules, const std::vector<SheetScore>& scores,
                                      const std::vector<Record>& records);

}  // namespace quil::cli::marking
