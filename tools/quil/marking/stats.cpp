/*
 * Turns scored sheets into figures for the whole test, for each version and for each question.
 * TestStatistics and VersionStatistics gather pointers to sheets and hand them to StatisticsOf,
 * which sums up the totals and asks Alpha for the reliability. ItemStatistics makes its own
 * grouping by version, tallies each question, correlates it with the rest of the test and passes
 * the result through StrongChoice and Flag. Sheets not marked as scored are left out throughout.
 * The pointers lead into the caller's vector, which must stay unchanged during a call; nothing is
 * kept between calls.
 */
#include "tools/quil/marking/stats.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

namespace quil::cli::marking {

namespace {

constexpr double kTooEasy = 0.95;
constexpr double kVeryHard = 0.25;
constexpr double kWeakDiscrimination = 0.2;
constexpr double kUpperGroup = 0.27;  // the strongest share of the sheets compared on choices
constexpr int kFewestForGroups = 10;

// The share of the question's points earned, from which difficulty is averaged: 1.5 of 2 points on
// a partial answer gives 0.75. A wrong answer counts 0 even where it costs points, so penalties do
// not pull the difficulty down.
double Credit(const Answer& a) {
    if (a.outcome == Outcome::kRight) return 1;
    if (a.outcome == Outcome::kPartial && a.max > 0) return a.points / a.max;
    return 0;
}

// Right, partial and wrong answers are all tallied under their text. The caller has to skip
// unscored answers first, since they would land among the choices too.
void CountChoice(const Answer& a, ItemStats& item) {
    if (a.outcome == Outcome::kBlank)
        ++item.blank;
    else if (a.outcome == Outcome::kMultiple)
        ++item.multiple;
    else
        ++item.choices[a.value];  // a multiple-answer question's set shows as "A+C"
}

// The wrong answer the strongest sheets chose more often than a right one, or "". `order`:
// the sheets that score question `q`, the strongest first (ties in sheet order).
std::string StrongChoice(const std::vector<const SheetScore*>& order, std::size_t q) {
    if (static_cast<int>(order.size()) < kFewestForGroups) return "";
    // Rounded up, so 10 sheets give an upper group of 3 (2.7) and 20 give 6 (5.4).
    const std::size_t upper =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(kUpperGroup * order.size())));
    std::map<std::string, int> wrong;
    int right = 0;
    for (std::size_t i = 0; i < upper; ++i) {
        const Answer& a = order[i]->answers[q];
        if (a.outcome == Outcome::kRight) ++right;
        if (a.outcome == Outcome::kWrong) ++wrong[a.value];
    }
    std::string best;
    // Starting from the count of right answers means a wrong choice must beat it outright; a tie
    // names nothing. With 1 right and 2 for "B" among the top 3, "B" is returned. Between equally
    // frequent wrong choices the first in text order stays.
    int bestCount = right;
    for (const auto& [choice, n] : wrong)
        if (n > bestCount) best = choice, bestCount = n;
    return best;
}

void Flag(ItemStats& item, const std::string& strong) {
    if (item.count == 0) return;
    // Only the first matching case adds a flag, so the exact cases 0 and 1 must come before the
    // ranges that contain them.
    if (item.answered == 0)
        item.flags.push_back("nobody answered this question");
    else if (item.difficulty == 0)
        item.flags.push_back("nobody got this right: check the key");
    else if (item.difficulty >= 1)
        item.flags.push_back("everybody got this right: too easy");
    else if (item.difficulty >= kTooEasy)
        item.flags.push_back("too easy: nearly everybody got this right");
    else if (item.difficulty < kVeryHard)
        item.flags.push_back("very hard: fewer than a quarter got this right");
    if (!strong.empty())
        item.flags.push_back("the strong students chose " + strong + " more often than the key");
    // An unknown discrimination is stored as 0, which would pass for weak if the known mark were
    // not tested.
    if (item.discriminationKnown && item.discrimination < 0)
        item.flags.push_back(
            "the weaker students did better here than the stronger: check the key");
    else if (item.discriminationKnown && item.discrimination < kWeakDiscrimination)
        item.flags.push_back("weak discrimination: it hardly tells strong from weak students");
}

// Coefficient alpha of the item scores of `sheets` at the questions `items` (each scored on
// every one of them), each score and each total taken about the mean of its sheet's group (one
// group: the plain alpha). The sums run sheet by sheet, each in the sheets' order: no matrix of
// the scores is made.
bool Alpha(const std::vector<const SheetScore*>& sheets, const std::vector<std::size_t>& items,
           const std::vector<int>& group, double& alpha) {
    const std::size_t k = items.size(), n = sheets.size();
    // One question would divide by k - 1 = 0, and no sheets would leave max_element below without
    // an element to read.
    if (k < 2 || n < 2) return false;
    const int groups = 1 + *std::max_element(group.begin(), group.end());
    // [group][item] sums, the total's at item k.
    std::vector<double> sums(static_cast<std::size_t>(groups) * (k + 1), 0);
    std::vector<int> counts(static_cast<std::size_t>(groups), 0);
    // Start of the sheet's group in the flat array. With 3 questions a row takes 4 places, so
    // group 1 begins at place 4.
    const auto row = [&](std::size_t i) {
        return &sums[static_cast<std::size_t>(group[i]) * (k + 1)];
    };
    std::vector<double> x(k + 1);
    // Loads one sheet into the shared buffer x. The total at place k covers only the questions in
    // `items`, not the sheet's whole score, so that item and total variances describe the same
    // test.
    const auto scores = [&](std::size_t i) {
        double total = 0;
        for (std::size_t j = 0; j < k; ++j) total += x[j] = sheets[i]->answers[items[j]].points;
        x[k] = total;
    };
    for (std::size_t i = 0; i < n; ++i) {
        scores(i);
        double* g = row(i);
        for (std::size_t j = 0; j <= k; ++j) g[j] += x[j];
        ++counts[static_cast<std::size_t>(group[i])];
    }
    // Deviations need finished group means, hence a second pass over the sheets. The group's count
    // cannot be 0 here, because the sheet itself was counted in the first pass.
    std::vector<double> squares(k + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        scores(i);
        const double* g = row(i);
        const double count = counts[static_cast<std::size_t>(group[i])];
        for (std::size_t j = 0; j <= k; ++j) {
            const double d = x[j] - g[j] / count;
            squares[j] += d * d;
        }
    }
    double itemVariance = 0;
    for (std::size_t j = 0; j < k; ++j) itemVariance += squares[j] / static_cast<double>(n);
    const double all = squares[k] / static_cast<double>(n);
    // Totals that do not vary within their groups would make the division below meaningless;
    // `alpha` is then left as the caller set it.
    if (all <= 1e-12) return false;
    // Two questions and two sheets scoring (1,1) and (0,0): the item variances add up to 0.5, the
    // total's variance is 1, and alpha is 2 * (1 - 0.5) = 1. It can be negative when questions run
    // against each other.
    alpha = static_cast<double>(k) / (k - 1.0) * (1 - itemVariance / all);
    return true;
}

}  // namespace

double Mean(const std::vector<double>& x) {
    if (x.empty()) return 0;
    double sum = 0;
    for (const double v : x) sum += v;
    return sum / static_cast<double>(x.size());
}

// Divides by n, not n - 1: the values 1 and 3 give 1.
double PopulationSd(const std::vector<double>& x) {
    if (x.empty()) return 0;
    const double m = Mean(x);
    double sum = 0;
    for (const double v : x) sum += (v - m) * (v - m);
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// Works on its own copy, so sorting leaves the caller's order alone. An even count takes the
// middle two: 1, 2, 4, 10 gives 3.
double Median(std::vector<double> x) {
    if (x.empty()) return 0;
    std::sort(x.begin(), x.end());
    const std::size_t n = x.size();
    return n % 2 == 1 ? x[n / 2] : (x[n / 2 - 1] + x[n / 2]) / 2;
}

double Correlation(const std::vector<double>& x, const std::vector<double>& y, bool& known) {
    known = false;
    if (x.size() != y.size() || x.size() < 2) return 0;
    const double mx = Mean(x), my = Mean(y);
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    // Relative thresholds: a constant column read through rounding is still constant.
    const double scale = 1e-12 * static_cast<double>(x.size());
    // For 10 values around a mean of 100, a sum of squares up to about 1e-7 counts as constant.
    // The added 1 keeps the limit above zero when the mean is 0, so the division below never meets
    // a zero.
    if (sxx <= scale * (1 + mx * mx) || syy <= scale * (1 + my * my)) return 0;
    known = true;
    return sxy / std::sqrt(sxx * syy);
}

namespace {

// TestStatistics of sheets by place.
TestStats StatisticsOf(const std::vector<const SheetScore*>& sheets) {
    TestStats t;
    std::vector<double> totals, percents;
    std::vector<const SheetScore*> scored;
    for (const SheetScore* s : sheets)
        if (s->scored) {
            // Comparing with the first scored sheet is enough: if any two maxima differ, at least
            // one differs from the first.
            if (!scored.empty() && s->max != scored.front()->max) t.mixedMaxima = true;
            totals.push_back(s->score);
            percents.push_back(s->percent);
            scored.push_back(s);
            t.possible = std::max(t.possible, s->max);
        }
    t.count = static_cast<int>(totals.size());
    // The minimum, the maximum and scored.front() below all need at least one scored sheet.
    if (totals.empty()) return t;
    t.mean = Mean(totals);
    t.sd = PopulationSd(totals);
    t.median = Median(totals);
    t.min = *std::min_element(totals.begin(), totals.end());
    t.max = *std::max_element(totals.begin(), totals.end());
    t.meanPercent = Mean(percents);
    t.sdPercent = PopulationSd(percents);
    // Sheets grouped by version; alpha over the questions every sheet scores.
    std::map<std::string, int> groups;
    std::vector<int> group;
    // emplace keeps an existing entry, so a version gets the next free number when first met: B,
    // A, B become 0, 1, 0. `group` stays parallel to `scored`, as Alpha expects.
    for (const SheetScore* s : scored)
        group.push_back(groups.emplace(s->version, groups.size()).first->second);
    // A question past the end of the first sheet's answers is not scored on every sheet, so this
    // length bounds the search.
    const std::size_t k = scored.front()->answers.size();
    std::vector<std::size_t> items;  // the questions every sheet scores
    for (std::size_t q = 0; q < k; ++q)
        if (std::all_of(scored.begin(), scored.end(), [&](const SheetScore* s) {
                return q < s->answers.size() && s->answers[q].outcome != Outcome::kUnscored;
            }))
            items.push_back(q);
    t.kr20Known = Alpha(scored, items, group, t.kr20);
    return t;
}

}  // namespace

TestStats TestStatistics(const std::vector<SheetScore>& scores) {
    std::vector<const SheetScore*> sheets;
    sheets.reserve(scores.size());
    for (const SheetScore& s : scores) sheets.push_back(&s);
    return StatisticsOf(sheets);
}

std::vector<VersionStats> VersionStatistics(const std::vector<SheetScore>& scores) {
    // The sheets of each version by place: a copy of every score would double the batch.
    std::map<std::string, std::vector<const SheetScore*>> byVersion;
    for (const SheetScore& s : scores)
        if (s.scored) byVersion[s.version].push_back(&s);
    std::vector<VersionStats> out;
    // A lone version without a name means the run has no versions; a lone named version still gets
    // its entry.
    if (byVersion.size() == 1 && byVersion.begin()->first.empty()) return out;
    for (const auto& [version, sheets] : byVersion) out.push_back({version, StatisticsOf(sheets)});
    return out;
}

// Entries come out by version, then in question order. Place q in the rules is taken to be place q
// in each sheet's answers.
std::vector<ItemStats> ItemStatistics(const Rules& rules, const std::vector<SheetScore>& scores,
                                      const std::vector<Record>&) {
    std::map<std::string, std::vector<const SheetScore*>> byVersion;
    for (const SheetScore& s : scores)
        if (s.scored) byVersion[s.version].push_back(&s);
    const bool versions =
        !(byVersion.size() <= 1 && (byVersion.empty() || byVersion.begin()->first.empty()));
    // Without scored sheets an empty group stands in, so every question still gets an entry, with
    // count 0 and no flags.
    if (byVersion.empty()) byVersion[""];
    std::vector<ItemStats> out;
    for (const auto& [version, group] : byVersion) {
        const bool flags = static_cast<int>(group.size()) >= kFewestForFlags;
        // The version's sheets the strongest first, sorted once for all its questions.
        std::vector<const SheetScore*> strongest = group;
        std::stable_sort(
            strongest.begin(), strongest.end(),
            [](const SheetScore* a, const SheetScore* b) { return a->score > b->score; });
        for (std::size_t q = 0; q < rules.questions.size(); ++q) {
            ItemStats item;
            item.column = rules.questions[q].column;
            item.version = versions ? version : "";
            std::vector<double> x, rest, credit;
            std::set<std::string> keys;
            // Inside this loop `scores` is this test and hides the parameter of that name. The
            // size check must come before the indexing.
            const auto scores = [q](const SheetScore* s) {
                return q < s->answers.size() && s->answers[q].outcome != Outcome::kUnscored;
            };
            for (const SheetScore* s : group) {
                if (!scores(s)) continue;
                const Answer& a = s->answers[q];
                CountChoice(a, item);
                if (a.outcome != Outcome::kBlank && a.outcome != Outcome::kMultiple)
                    ++item.answered;
                x.push_back(a.points);
                // The question's own points are taken out, or it would correlate with itself: a
                // sheet with 7 points, 1 of them here, enters as 6.
                rest.push_back(s->score - a.points);
                credit.push_back(Credit(a));
                keys.insert(a.key);
            }
            // A version's key that leaves the question out: nothing to say about it there.
            if (versions && x.empty()) continue;
            item.count = static_cast<int>(x.size());
            // Distinct keys are joined in text order, for example "A or D / C".
            for (const std::string& k : keys) item.key += (item.key.empty() ? "" : " / ") + k;
            item.difficultyKnown = item.count > 0;
            item.difficulty = Mean(credit);
            item.discrimination = Correlation(x, rest, item.discriminationKnown);
            if (flags) {
                std::vector<const SheetScore*> order;
                order.reserve(x.size());
                // Filtering keeps the strongest first and drops sheets without a scored answer at
                // q, which StrongChoice reads unchecked.
                std::copy_if(strongest.begin(), strongest.end(), std::back_inserter(order), scores);
                Flag(item, StrongChoice(order, q));
            }
            out.push_back(std::move(item));
        }
    }
    return out;
}

}  // namespace quil::cli::marking
