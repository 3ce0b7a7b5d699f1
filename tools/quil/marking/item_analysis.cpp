/*
 * Computes test and question statistics from the scored sheets of a job, all through AnalyseTest.
 * It gathers the scored sheets and the questions in use, then works out the reliability with its
 * F-based interval, the percentiles and the standard scores, and last builds one row per question
 * and version. The helpers keep no state between calls. Places in `scores`, in `sheets` and in
 * `used` are three different numberings, and a list indexed by one must not be read with another.
 */
#include "tools/quil/marking/item_analysis.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "tools/quil/marking/stats.h"

namespace quil::cli::marking {

namespace {

constexpr double kGroupShare = 0.27;  // the upper and lower groups of the index
constexpr int kFewestForGroups = 10;

// Coefficient alpha of the scored sheets at the questions `used`, and without each of them:
// the sums run sheet by sheet (a question a sheet's version leaves out counts 0), so no matrix
// of the scores is made. Without question j the items' variance is the sum of the others', and
// the totals' is var(T) + var(X_j) - 2 cov(T, X_j), from the same two passes.
struct Alphas {
    double alpha = 0;
    bool known = false;
    std::vector<double> without;  // per place in `used`
    std::vector<bool> withoutKnown;
};

// The first pass finds the means, the second the sums of squares about them. Both call `scores`,
// which refills `x`, so `x` holds only the sheet just read. Two sheets scoring 1, 1 and 0, 0 give
// item variances of 0.25 each and a total variance of 1, so alpha is 2 / 1 * (1 - 0.5 / 1) = 1.
Alphas AlphaOf(const std::vector<const SheetScore*>& sheets, const std::vector<std::size_t>& used) {
    const std::size_t n = sheets.size(), k = used.size();
    Alphas a;
    a.without.assign(k, 0);
    a.withoutKnown.assign(k, false);
    // One sheet has no spread. The two lists are already sized, so a caller may index them by
    // place in `used` even then.
    if (n < 2) return a;
    std::vector<double> x(k);
    const auto scores = [&](std::size_t s) {
        // The total is the sum of the points at `used`; SheetScore::score is not read here.
        double total = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const Answer& answer = sheets[s]->answers[used[j]];
            x[j] = answer.outcome == Outcome::kUnscored ? 0.0 : answer.points.get();
            total += x[j];
        }
        return total;
    };
    std::vector<double> mean(k, 0);
    double meanTotal = 0;
    for (std::size_t s = 0; s < n; ++s) {
        meanTotal += scores(s);
        for (std::size_t j = 0; j < k; ++j) mean[j] += x[j];
    }
    for (double& m : mean) m /= static_cast<double>(n);
    meanTotal /= static_cast<double>(n);
    std::vector<double> squares(k, 0), products(k, 0);
    double totalSquares = 0;
    for (std::size_t s = 0; s < n; ++s) {
        const double dt = scores(s) - meanTotal;
        totalSquares += dt * dt;
        for (std::size_t j = 0; j < k; ++j) {
            const double d = x[j] - mean[j];
            squares[j] += d * d;
            products[j] += d * dt;
        }
    }
    const double count = static_cast<double>(n);
    const auto variance = [&](double sumOfSquares) {
        const double sd = std::sqrt(sumOfSquares / count);
        return sd * sd;
    };
    double items = 0;
    for (std::size_t j = 0; j < k; ++j) items += variance(squares[j]);
    const double all = variance(totalSquares);
    // Alpha needs two questions, as k - 1 divides, and totals that differ, as `all` divides.
    if (k >= 2 && all > 0) {
        a.known = true;
        a.alpha = k / (k - 1.0) * (1 - items / all);
    }
    for (std::size_t j = 0; j < k; ++j) {
        // Two questions must be left after the removal, hence k of at least 3: k - 2 divides
        // below.
        const double rest = totalSquares + squares[j] - 2 * products[j];
        // A total left constant by the question's going is read through rounding as constant.
        if (k < 3 || rest <= 1e-12 * (totalSquares + squares[j])) continue;
        a.withoutKnown[j] = true;
        a.without[j] =
            (k - 1.0) / (k - 2.0) * (1 - (items - variance(squares[j])) / variance(rest));
    }
    return a;
}

// The share of the question earned: a partial answer worth 1 of 2 points counts 0.5, and wrong,
// blank and unscored ones count 0.
double Credit(const Answer& a) {
    if (a.outcome == Outcome::kRight) return 1;
    if (a.outcome == Outcome::kPartial && a.max > 0) return a.points / a.max;
    return 0;
}

// The regularized incomplete beta function I_x(a, b) by its continued fraction.
double BetaFraction(double a, double b, double x) {
    // Takes the place of a denominator that is nearly zero, so that no reciprocal divides by 0.
    constexpr double kTiny = 1e-300;
    double c = 1, d = 1 - (a + b) * x / (a + 1);
    d = 1 / (std::fabs(d) < kTiny ? kTiny : d);
    double h = d;
    // Each round multiplies in two terms of the fraction. It ends when the second factor is within
    // 1e-14 of 1, or after 500 rounds with the value reached by then.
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
    // The factor x^a (1 - x)^b / B(a, b) is put together from logarithms, because the gamma values
    // themselves overflow for large a and b.
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    // The fraction converges quickly below this bound; from it upward the symmetry I_x(a, b) = 1 -
    // I_(1-x)(b, a) is used. For a = b = 1 and x = 0.5 the bound is 0.5, so the second form gives
    // 1 - 0.25 * 2 / 1 = 0.5.
    if (x < (a + 1) / (a + b + 2)) return front * BetaFraction(a, b, x) / a;
    return 1 - front * BetaFraction(b, a, 1 - x) / b;
}

// Maps f onto the 0 to 1 of the beta function: f = 1 with d1 = d2 = 2 gives x = 0.5 and a
// probability of 0.5.
double FCdf(double f, double d1, double d2) {
    return f <= 0 ? 0 : IncompleteBeta(d1 / 2, d2 / 2, d1 * f / (d1 * f + d2));
}

}  // namespace

// Works on a copy, so the sorting leaves the caller's order alone. For 10, 20, 30, 40 and p =
// 0.25, h is 3 * 0.25 = 0.75 and the result 10 + 0.75 * 10 = 17.5. At p = 1, or with a single
// value, the last one is returned before x[lo + 1] could be read past the end.
double Percentile(std::vector<double> x, double p) {
    if (x.empty()) return NAN;
    std::sort(x.begin(), x.end());
    const double h = (static_cast<double>(x.size()) - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    if (lo + 1 >= x.size()) return x.back();
    return x[lo] + (h - static_cast<double>(lo)) * (x[lo + 1] - x[lo]);
}

double FQuantile(double p, double d1, double d2) {
    // Put as a negated "and" so that a NaN argument is refused too.
    if (!(p > 0 && p < 1 && d1 > 0 && d2 > 0)) return NAN;
    // FCdf is inverted by bisection, which needs only that it rises with f. `hi` doubles until it
    // is at or above the quantile or reaches 1e12; then the bracket is halved until it is narrow
    // relative to `hi`, or 200 times.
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
    // These point into the caller's `scores`; totals[i] belongs to sheets[i].
    std::vector<const SheetScore*> sheets;
    std::vector<double> totals;
    for (const SheetScore& s : scores)
        if (s.scored) {
            sheets.push_back(&s);
            totals.push_back(s.score);
        }
    t.count = static_cast<int>(sheets.size());
    // Sized by all the scores, scored or not, so the caller's own index serves here.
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
    for (const SheetScore* s : sheets)
        for (const std::size_t q : used) {
            const Answer& a = s->answers[q];
            if (a.outcome != Outcome::kUnscored && a.points != 0 && a.points != a.max)
                t.dichotomous = false;
        }
    if (totals.empty()) return t;
    const double mean = Mean(totals);
    t.populationSd = PopulationSd(totals);
    if (totals.size() >= 2) {
        const double n = static_cast<double>(totals.size());
        // Turns the divisor n into n - 1.
        t.sampleSd = t.populationSd * std::sqrt(n / (n - 1));
        t.sampleSdKnown = true;
    }
    const Alphas alphas = AlphaOf(sheets, used);
    t.alpha = alphas.alpha;
    t.alphaKnown = alphas.known;
    if (t.alphaKnown) {
        // Rounding can carry alpha just above 1, and the root of a negative number would be NaN.
        t.sem = t.sampleSd * std::sqrt(std::max(0.0, 1 - t.alpha));
        // A known alpha means at least 2 sheets and 2 questions, so both degrees of freedom are
        // positive: 30 sheets and 20 questions give 29 and 29 * 19 = 551.
        const double d1 = totals.size() - 1.0, d2 = d1 * (used.size() - 1.0);
        const double hi = FQuantile(0.975, d1, d2), lo = FQuantile(0.025, d1, d2);
        if (std::isfinite(hi) && std::isfinite(lo)) {
            // The ends cross over: the larger quantile enlarges 1 - alpha and so gives the lower
            // limit.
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
                // A score of 70 with a mean of 60 and an sd of 5 gives z = 2 and T = 70.
                t.z[i] = (scores[i].score - mean) / t.sampleSd;
                t.t[i] = 50 + 10 * t.z[i];
            }
    // The sheets the strongest first, ties in sheet order: sorted once for every question.
    std::vector<std::size_t> strongest(sheets.size());
    for (std::size_t s = 0; s < sheets.size(); ++s) strongest[s] = s;
    std::stable_sort(strongest.begin(), strongest.end(), [&](std::size_t a, std::size_t b) {
        return sheets[a]->score > sheets[b]->score;
    });
    // Each sheet's version by its place among the versions in their order ("" without them).
    std::map<std::string, int> versionPlace;
    for (const SheetScore* s : sheets)
        versionPlace.emplace(rules.versions.empty() ? "" : s->version, 0);
    std::vector<std::string> versionNames;
    // Places are dealt out in the map's sorted order, so versionNames[place] gives the name back.
    for (auto& [name, place] : versionPlace) {
        place = static_cast<int>(versionNames.size());
        versionNames.push_back(name);
    }
    std::vector<int> versionOf(sheets.size(), 0);
    if (!rules.versions.empty())
        for (std::size_t s = 0; s < sheets.size(); ++s)
            versionOf[s] = versionPlace[sheets[s]->version];
    for (std::size_t j = 0; j < used.size(); ++j) {
        const std::size_t q = used[j];
        std::vector<std::vector<std::size_t>> byVersion(versionNames.size());  // its sheets
        // A sheet that has the question unscored enters no list, so a version that leaves the
        // question out gets no row for it.
        for (std::size_t s = 0; s < sheets.size(); ++s)
            if (sheets[s]->answers[q].outcome != Outcome::kUnscored)
                byVersion[static_cast<std::size_t>(versionOf[s])].push_back(s);
        bool first = true;
        for (std::size_t v = 0; v < byVersion.size(); ++v) {
            const std::vector<std::size_t>& list = byVersion[v];
            if (list.empty()) continue;
            ItemAnalysis item;
            item.column = rules.questions[q].column;
            item.version = versionNames[v];
            if (first) {
                item.alphaIfDeleted = alphas.without[j];
                item.alphaKnown = alphas.withoutKnown[j];
            }
            first = false;
            // The upper and lower groups of the version's sheets: the strongest and weakest
            // 27 %, ties in sheet order.
            std::vector<std::size_t> order;
            order.reserve(list.size());
            for (const std::size_t s : strongest)
                if (sheets[s]->answers[q].outcome != Outcome::kUnscored &&
                    versionOf[s] == static_cast<int>(v))
                    order.push_back(s);
            // For 10 sheets 2.7 rounds to groups of 3. At this share the two groups cannot
            // overlap.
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
            // The options chosen, by name; an answer is compared by its shared text.
            std::set<std::string> chose;
            std::vector<double> rest;
            for (const std::size_t s : list) {
                const Answer& a = sheets[s]->answers[q];
                chose.insert(a.outcome == Outcome::kBlank      ? std::string("blank")
                             : a.outcome == Outcome::kMultiple ? std::string("multiple")
                                                               : a.value.str());
                // The key gets a row even when nobody chose it, with a count of 0.
                if (!a.key.empty()) chose.insert(a.key);
                // The question's own points are taken off; left in, they would raise the
                // correlation by themselves.
                rest.push_back(sheets[s]->score - a.points);
            }
            const std::string key = sheets[list.front()]->answers[q].key;
            std::vector<double> x;
            for (const std::string& option : chose) {
                OptionStats o;
                o.option = option;
                o.key = option == key;
                const Outcome named = option == "blank"      ? Outcome::kBlank
                                      : option == "multiple" ? Outcome::kMultiple
                                                             : Outcome::kUnscored;
                const SharedText answer = option;
                x.clear();
                for (const std::size_t s : list) {
                    const Answer& a = sheets[s]->answers[q];
                    const bool on = (named != Outcome::kUnscored && a.outcome == named) ||
                                    (a.outcome != Outcome::kBlank &&
                                     a.outcome != Outcome::kMultiple && a.value == answer);
                    x.push_back(on ? 1 : 0);
                    o.count += on;
                }
                o.share = static_cast<double>(o.count) / static_cast<double>(list.size());
                o.pointBiserial = Correlation(x, rest, o.known);
                item.options.push_back(o);
            }
            // `chose` runs in text order and the sort is stable, so options with equal counts stay
            // in text order.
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
