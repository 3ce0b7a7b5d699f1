"""A second computation of the test and item statistics with Python's statistics module.

Reads a matrix of item points (one sheet per line, items separated by spaces) and prints
one "name value" per line."""
import statistics
import sys

rows = [[float(v) for v in line.split()] for line in open(sys.argv[1]) if line.strip()]
totals = [sum(r) for r in rows]
k = len(rows[0])
print("mean", statistics.fmean(totals))
print("sd", statistics.pstdev(totals))
print("median", statistics.median(totals))
print("min", min(totals))
print("max", max(totals))
items = [[r[i] for r in rows] for i in range(k)]
alpha = k / (k - 1) * (1 - sum(statistics.pvariance(x) for x in items) / statistics.pvariance(totals))
print("kr20", alpha)
for i, x in enumerate(items):
    rest = [t - v for t, v in zip(totals, x)]
    print("p%d" % i, statistics.fmean(x))
    print("r%d" % i, statistics.correlation(x, rest))
