"""A second computation of the item analysis with Python's own arithmetic.

Reads one sheet per line: the item points separated by spaces, "|", then the answers (one
letter per item, "-" blank, "*" multiple); the first line is "key" and the key letters.
Prints one "name value" per line."""
import math
import statistics
import sys

lines = open(sys.argv[1]).read().split("\n")
key = lines[0].split()[1]
rows, answers = [], []
for line in lines[1:]:
    if not line.strip():
        continue
    points, letters = line.split("|")
    rows.append([float(v) for v in points.split()])
    answers.append(letters.strip())
n, k = len(rows), len(rows[0])
totals = [sum(r) for r in rows]
items = [[r[i] for r in rows] for i in range(k)]


def alpha(columns):
    t = [sum(c[s] for c in columns) for s in range(n)]
    m = len(columns)
    return m / (m - 1) * (1 - sum(statistics.pvariance(c) for c in columns) / statistics.pvariance(t))


a = alpha(items)
print("alpha", a)
for i in range(k):
    print("deleted%d" % i, alpha(items[:i] + items[i + 1:]))
sd = statistics.stdev(totals)
print("sd_sample", sd)
print("sd_population", statistics.pstdev(totals))
print("sem", sd * math.sqrt(1 - a))
cuts = statistics.quantiles(totals, n=100, method="inclusive")
for p in (10, 25, 75, 90):
    print("p%d" % p, cuts[p - 1])
mean = statistics.fmean(totals)
for s in range(3):
    print("z%d" % s, (totals[s] - mean) / sd)
    print("t%d" % s, 50 + 10 * (totals[s] - mean) / sd)
order = sorted(range(n), key=lambda s: -totals[s])
g = int(math.floor(0.27 * n + 0.5))
for i in range(k):
    upper = sum(items[i][s] for s in order[:g]) / g
    lower = sum(items[i][s] for s in order[n - g:]) / g
    print("ul%d" % i, upper - lower)
    rest = [totals[s] - items[i][s] for s in range(n)]
    for option in sorted(set(x[i] for x in answers) | {key[i]}):
        chose = [1.0 if x[i] == option else 0.0 for x in answers]
        name = {"-": "blank", "*": "multiple"}.get(option, option)
        print("share%d%s" % (i, name), sum(chose) / n)
        if statistics.pvariance(chose) > 0:
            print("pb%d%s" % (i, name), statistics.correlation(chose, rest))


def f_cdf(x, d1, d2, steps=40000):
    """The F distribution's integral from 0 to x by Simpson's rule on its density."""
    c = math.lgamma((d1 + d2) / 2) - math.lgamma(d1 / 2) - math.lgamma(d2 / 2) + d1 / 2 * math.log(d1 / d2)

    def f(u):
        if u <= 0:
            return 0.0
        return math.exp(c + (d1 / 2 - 1) * math.log(u) - (d1 + d2) / 2 * math.log1p(d1 * u / d2))

    h = x / steps
    s = f(0) + f(x) + sum((4 if j % 2 else 2) * f(j * h) for j in range(1, steps))
    return s * h / 3


def f_quantile(p, d1, d2):
    lo, hi = 0.0, 4.0
    for _ in range(60):
        mid = (lo + hi) / 2
        if f_cdf(mid, d1, d2) < p:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


d1, d2 = n - 1, (n - 1) * (k - 1)
print("alpha_low", 1 - (1 - a) * f_quantile(0.975, d1, d2))
print("alpha_high", 1 - (1 - a) * f_quantile(0.025, d1, d2))
