#include "tools/quil/marking/stats.h"

#include <algorithm>
#include <cmath>

namespace quil::cli::marking {

namespace {

constexpr double kTooEasy = 0.95;
constexpr double kVeryHard = 0.25;
constexpr double kWeakDiscrimination = 0.2;
constexpr double kUpperGroup = 0.27;  // the strongest share of the sheets compared on choices
constexpr int kFewestForGroups = 10;

double Credit(const Answer& a) {
    if (a.outcome == Outcome::kRight) return 1;
    if (a.outcome == Outcome::kPartial && a.max > 0) return a.points / a.max;
    return 0;
}

bool IsSetKind(const Field* f) { return f != nullptr && (f->kind == 'M' || f->kind == 'm'); }

void CountChoice(const Answer& a, const Field* f, ItemStats& item) {
    if (a.outcome == Outcome::kBlank) {
        ++item.blank;
    } else if (a.outcome == Outcome::kMultiple) {
        ++item.multiple;
    } else if (IsSetKind(f) && !a.corrected) {
        for (const Option& o : f->options)
            if (o.marked) ++item.choices[o.label];
    } else if (IsSetKind(f) && a.value.size() > 1) {
        for (const char c : a.value) ++item.choices[std::string(1, c)];
    } else {
        ++item.choices[a.value];
    }
}

// The choice the strongest sheets preferred over the key, or "".
std::string StrongChoice(const std::vector<const SheetScore*>& sheets, std::size_t q,
                         const std::string& key) {
    if (static_cast<int>(sheets.size()) < kFewestForGroups || key.size() != 1) return "";
    std::vector<const SheetScore*> order = sheets;
    std::stable_sort(order.begin(), order.end(),
                     [](const SheetScore* a, const SheetScore* b) { return a->score > b->score; });
    const std::size_t upper =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(kUpperGroup * order.size())));
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < upper; ++i) {
        const Answer& a = order[i]->answers[q];
        if (a.outcome != Outcome::kBlank && a.outcome != Outcome::kMultiple) ++counts[a.value];
    }
    std::string best;
    int bestCount = counts[key];
    for (const auto& [choice, n] : counts)
        if (choice != key && n > bestCount) best = choice, bestCount = n;
    return best;
}

void Flag(ItemStats& item, const std::string& strong) {
    if (item.count == 0) return;
    if (item.difficulty == 0)
        item.flags.push_back("nobody got this right: check the key");
    else if (item.difficulty >= 1)
        item.flags.push_back("everybody got this right: too easy");
    else if (item.difficulty >= kTooEasy)
        item.flags.push_back("too easy: nearly everybody got this right");
    else if (item.difficulty < kVeryHard)
        item.flags.push_back("very hard: fewer than a quarter got this right");
    if (!strong.empty())
        item.flags.push_back("the strong students chose " + strong + " more often than the key");
    if (item.discriminationKnown && item.discrimination < 0)
        item.flags.push_back(
            "the weaker students did better here than the stronger: check the key");
    else if (item.discriminationKnown && item.discrimination < kWeakDiscrimination)
        item.flags.push_back("weak discrimination: it hardly tells strong from weak students");
}

}  // namespace

double Mean(const std::vector<double>& x) {
    if (x.empty()) return 0;
    double sum = 0;
    for (const double v : x) sum += v;
    return sum / static_cast<double>(x.size());
}

double PopulationSd(const std::vector<double>& x) {
    if (x.empty()) return 0;
    const double m = Mean(x);
    double sum = 0;
    for (const double v : x) sum += (v - m) * (v - m);
    return std::sqrt(sum / static_cast<double>(x.size()));
}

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
    if (sxx <= scale * (1 + mx * mx) || syy <= scale * (1 + my * my)) return 0;
    known = true;
    return sxy / std::sqrt(sxx * syy);
}

TestStats TestStatistics(const std::vector<SheetScore>& scores) {
    TestStats t;
    std::vector<double> totals;
    for (const SheetScore& s : scores)
        if (s.scored) {
            totals.push_back(s.score);
            t.possible = std::max(t.possible, s.max);
        }
    t.count = static_cast<int>(totals.size());
    if (totals.empty()) return t;
    t.mean = Mean(totals);
    t.sd = PopulationSd(totals);
    t.median = Median(totals);
    t.min = *std::min_element(totals.begin(), totals.end());
    t.max = *std::max_element(totals.begin(), totals.end());
    // Coefficient alpha over the questions scored on the sheets.
    const std::size_t k = scores.empty() ? 0 : scores.front().answers.size();
    double itemVariance = 0;
    int items = 0;
    for (std::size_t q = 0; q < k; ++q) {
        std::vector<double> x;
        for (const SheetScore& s : scores)
            if (s.scored && q < s.answers.size() && s.answers[q].outcome != Outcome::kUnscored)
                x.push_back(s.answers[q].points);
        if (x.empty()) continue;
        ++items;
        const double sd = PopulationSd(x);
        itemVariance += sd * sd;
    }
    const double variance = t.sd * t.sd;
    if (items >= 2 && t.count >= 2 && variance > 0) {
        t.kr20 = items / (items - 1.0) * (1 - itemVariance / variance);
        t.kr20Known = true;
    }
    return t;
}

std::vector<ItemStats> ItemStatistics(const Rules& rules, const std::vector<SheetScore>& scores,
                                      const std::vector<Record>& records) {
    std::map<int, const Record*> bySheet;
    for (const Record& r : records) bySheet[r.sheet] = &r;
    std::vector<ItemStats> out;
    for (std::size_t q = 0; q < rules.questions.size(); ++q) {
        ItemStats item;
        item.column = rules.questions[q].column;
        std::vector<double> x, rest, credit;
        std::vector<const SheetScore*> sheets;
        std::map<std::string, int> keys;
        for (const SheetScore& s : scores) {
            if (!s.scored || q >= s.answers.size()) continue;
            const Answer& a = s.answers[q];
            if (a.outcome == Outcome::kUnscored) continue;
            const auto r = bySheet.find(s.sheet);
            CountChoice(a, r != bySheet.end() ? r->second->FieldOf(a.column) : nullptr, item);
            x.push_back(a.points);
            rest.push_back(s.score - a.points);
            credit.push_back(Credit(a));
            sheets.push_back(&s);
            ++keys[a.key];
        }
        item.count = static_cast<int>(x.size());
        for (const auto& [k, n] : keys) item.key += (item.key.empty() ? "" : "/") + k;
        item.difficulty = Mean(credit);
        item.discrimination = Correlation(x, rest, item.discriminationKnown);
        Flag(item, keys.size() == 1 ? StrongChoice(sheets, q, keys.begin()->first) : "");
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace quil::cli::marking
