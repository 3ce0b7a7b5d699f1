#include "tools/quil/marking/item_analysis.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "tools/quil/marking/stats.h"

namespace quil::cli::marking {

namespace {

constexpr double kGroupShare = 0.27;  // the upper and lower groups of the index
constexpr int kFewestForGroups = 10;

double Variance(const std::vector<double>& x) {
    const double sd = PopulationSd(x);
    return sd * sd;
}

// Coefficient alpha of a sheets x questions matrix, leaving out question `skip` (or none).
double Alpha(const std::vector<std::vector<double>>& m, std::size_t skip, bool& known) {
    known = false;
    if (m.size() < 2) return 0;
    const std::size_t k = m.front().size();
    std::vector<double> totals(m.size(), 0);
    double itemVariance = 0;
    int items = 0;
    for (std::size_t q = 0; q < k; ++q) {
        if (q == skip) continue;
        std::vector<double> x;
        for (std::size_t s = 0; s < m.size(); ++s) {
            x.push_back(m[s][q]);
            totals[s] += m[s][q];
        }
        itemVariance += Variance(x);
        ++items;
    }
    const double v = Variance(totals);
    if (items < 2 || v <= 0) return 0;
    known = true;
    return items / (items - 1.0) * (1 - itemVariance / v);
}

double Credit(const Answer& a) {
    if (a.outcome == Outcome::kRight) return 1;
    if (a.outcome == Outcome::kPartial && a.max > 0) return a.points / a.max;
    return 0;
}

// The regularized incomplete beta function I_x(a, b) by its continued fraction.
double BetaFraction(double a, double b, double x) {
    constexpr double kTiny = 1e-300;
    double c = 1, d = 1 - (a + b) * x / (a + 1);
    d = 1 / (std::fabs(d) < kTiny ? kTiny : d);
    double h = d;
    for (int m = 1; m <= 500; ++m) {
        const double m2 = 2.0 * m;
        double aa = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
        d = 1 + aa * d;
        d = 1 / (std::fabs(d) < kTiny ? kTiny : d);
        c = 1 + aa / c;
        c = std::fabs(c) < kTiny ? kTiny : c;
        h *= d * c;
        aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
        d = 1 + aa * d;
        d = 1 / (std::fabs(d) < kTiny ? kTiny : d);
        c = 1 + aa / c;
        c = std::fabs(c) < kTiny ? kTiny : c;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1) < 1e-14) break;
    }
    return h;
}

double IncompleteBeta(double a, double b, double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    if (x < (a + 1) / (a + b + 2)) return front * BetaFraction(a, b, x) / a;
    return 1 - front * BetaFraction(b, a, 1 - x) / b;
}

double FCdf(double f, double d1, double d2) {
    return f <= 0 ? 0 : IncompleteBeta(d1 / 2, d2 / 2, d1 * f / (d1 * f + d2));
}

}  // namespace

double Percentile(std::vector<double> x, double p) {
    if (x.empty()) return NAN;
    std::sort(x.begin(), x.end());
    const double h = (static_cast<double>(x.size()) - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    if (lo + 1 >= x.size()) return x.back();
    return x[lo] + (h - static_cast<double>(lo)) * (x[lo + 1] - x[lo]);
}

double FQuantile(double p, double d1, double d2) {
    if (!(p > 0 && p < 1 && d1 > 0 && d2 > 0)) return NAN;
    double lo = 0, hi = 1;
    while (FCdf(hi, d1, d2) < p && hi < 1e12) hi *= 2;
    for (int i = 0; i < 200 && hi - lo > 1e-13 * hi; ++i) {
        const double mid = (lo + hi) / 2;
        (FCdf(mid, d1, d2) < p ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

TestAnalysis AnalyseTest(const Rules& rules, const std::vector<SheetScore>& scores) {
    TestAnalysis t;
    std::vector<const SheetScore*> sheets;
    std::vector<double> totals;
    for (const SheetScore& s : scores)
        if (s.scored) {
            sheets.push_back(&s);
            totals.push_back(s.score);
        }
    t.count = static_cast<int>(sheets.size());
    t.z.assign(scores.size(), NAN);
    t.t.assign(scores.size(), NAN);
    const std::size_t k = rules.questions.size();
    // Questions that were scored on at least one sheet; points 0 where a version leaves one out.
    std::vector<std::size_t> used;
    for (std::size_t q = 0; q < k; ++q)
        for (const SheetScore* s : sheets)
            if (q < s->answers.size() && s->answers[q].outcome != Outcome::kUnscored) {
                used.push_back(q);
                break;
            }
    t.itemCount = static_cast<int>(used.size());
    std::vector<std::vector<double>> m(sheets.size(), std::vector<double>(used.size(), 0));
    for (std::size_t s = 0; s < sheets.size(); ++s)
        for (std::size_t j = 0; j < used.size(); ++j) {
            const Answer& a = sheets[s]->answers[used[j]];
            if (a.outcome == Outcome::kUnscored) continue;
            m[s][j] = a.points;
            if (a.points != 0 && a.points != a.max) t.dichotomous = false;
        }
    if (totals.empty()) return t;
    const double mean = Mean(totals);
    t.populationSd = PopulationSd(totals);
    if (totals.size() >= 2) {
        const double n = static_cast<double>(totals.size());
        t.sampleSd = t.populationSd * std::sqrt(n / (n - 1));
        t.sampleSdKnown = true;
    }
    t.alpha = Alpha(m, used.size(), t.alphaKnown);
    if (t.alphaKnown) {
        t.sem = t.sampleSd * std::sqrt(std::max(0.0, 1 - t.alpha));
        const double d1 = totals.size() - 1.0, d2 = d1 * (used.size() - 1.0);
        const double hi = FQuantile(0.975, d1, d2), lo = FQuantile(0.025, d1, d2);
        if (std::isfinite(hi) && std::isfinite(lo)) {
            t.alphaLow = 1 - (1 - t.alpha) * hi;
            t.alphaHigh = 1 - (1 - t.alpha) * lo;
            t.intervalKnown = true;
        }
    }
    t.p10 = Percentile(totals, 0.10);
    t.p25 = Percentile(totals, 0.25);
    t.p75 = Percentile(totals, 0.75);
    t.p90 = Percentile(totals, 0.90);
    if (t.sampleSdKnown && t.sampleSd > 0)
        for (std::size_t i = 0; i < scores.size(); ++i)
            if (scores[i].scored) {
                t.z[i] = (scores[i].score - mean) / t.sampleSd;
                t.t[i] = 50 + 10 * t.z[i];
            }
    for (std::size_t j = 0; j < used.size(); ++j) {
        const std::size_t q = used[j];
        std::map<std::string, std::vector<std::size_t>> byVersion;  // version -> sheets
        for (std::size_t s = 0; s < sheets.size(); ++s)
            if (sheets[s]->answers[q].outcome != Outcome::kUnscored)
                byVersion[rules.versions.empty() ? "" : sheets[s]->version].push_back(s);
        bool first = true;
        for (const auto& [version, list] : byVersion) {
            ItemAnalysis item;
            item.column = rules.questions[q].column;
            item.version = version;
            if (first) item.alphaIfDeleted = Alpha(m, j, item.alphaKnown);
            first = false;
            // The upper and lower groups of the version's sheets: the strongest and weakest
            // 27 %, ties in sheet order.
            std::vector<std::size_t> order = list;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return sheets[a]->score > sheets[b]->score;
            });
            const auto group = static_cast<std::size_t>(std::lround(kGroupShare * order.size()));
            if (static_cast<int>(order.size()) >= kFewestForGroups && group > 0) {
                double upper = 0, lower = 0;
                for (std::size_t g = 0; g < group; ++g) {
                    upper += Credit(sheets[order[g]]->answers[q]);
                    lower += Credit(sheets[order[order.size() - 1 - g]]->answers[q]);
                }
                item.upperLower = (upper - lower) / static_cast<double>(group);
                item.upperLowerKnown = true;
            }
            std::map<std::string, std::vector<double>> chose;
            std::vector<double> rest;
            for (const std::size_t s : list) {
                const Answer& a = sheets[s]->answers[q];
                const std::string option = a.outcome == Outcome::kBlank      ? "blank"
                                           : a.outcome == Outcome::kMultiple ? "multiple"
                                                                             : a.value;
                chose.emplace(option, std::vector<double>());
                if (!a.key.empty()) chose.emplace(a.key, std::vector<double>());
                rest.push_back(sheets[s]->score - a.points);
            }
            const std::string key = sheets[list.front()]->answers[q].key;
            for (auto& [option, x] : chose) {
                OptionStats o;
                o.option = option;
                o.key = option == key;
                for (const std::size_t s : list) {
                    const Answer& a = sheets[s]->answers[q];
                    const bool on = (option == "blank" && a.outcome == Outcome::kBlank) ||
                                    (option == "multiple" && a.outcome == Outcome::kMultiple) ||
                                    (a.outcome != Outcome::kBlank &&
                                     a.outcome != Outcome::kMultiple && a.value == option);
                    x.push_back(on ? 1 : 0);
                    o.count += on;
                }
                o.share = static_cast<double>(o.count) / static_cast<double>(list.size());
                o.pointBiserial = Correlation(x, rest, o.known);
                item.options.push_back(o);
            }
            std::stable_sort(item.options.begin(), item.options.end(),
                             [](const OptionStats& a, const OptionStats& b) {
                                 return a.key != b.key ? a.key : a.count > b.count;
                             });
            t.items.push_back(std::move(item));
        }
    }
    return t;
}

}  // namespace quil::cli::marking
