#!/usr/bin/env python3
"""The statistics quil score computes, in a plain pandas script: the anchor its benchmark is
measured against (bench/batch_bench.py). Reads the read sheets' answers (columns only), scores
them against the key of examples/jobs/marking.job.toml (right 1, wrong and multiple -0.25,
the five multiple-answer questions 2 points), then the mean, sd, median, percentiles, each
question's difficulty and corrected point-biserial, coefficient alpha and each sheet's z, and
writes one CSV of scores.

    pandas_reference.py RESULTS.jsonl OUT.csv
"""
import json
import sys

import pandas as pd

KEY = "CDDCDBDADCBBACCCBCABCABADDCBCCCDACDDBCACAAECBDBCCC"
MULTI = ["A", "A+B", "A+C", "A+B+C", "A+B+C+D"]


def main():
    rows = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            r = json.loads(line)
            if r.get("ok"):
                row = dict(r["columns"])
                row["sheet"] = r["sheet"]
                rows.append(row)
    frame = pd.DataFrame(rows).set_index("sheet")
    points = pd.DataFrame(index=frame.index)
    for i, key in enumerate(KEY, 1):
        c = frame["q%d" % i]
        points["q%d" % i] = (c == key) * 1.0 + ((c != key) & (c != "-")) * -0.25
    for i, key in enumerate(MULTI, 1):
        points["multi%d" % i] = (frame["multi%d" % i] == key) * 2.0
    total = points.sum(axis=1)
    stats = {"mean": total.mean(), "sd": total.std(ddof=0), "median": total.median()}
    for p in (0.1, 0.25, 0.75, 0.9):
        stats["p%d" % round(100 * p)] = total.quantile(p)
    maxima = pd.Series({c: (2.0 if c.startswith("multi") else 1.0) for c in points.columns})
    difficulty = points.clip(lower=0).sum() / (maxima * len(points))
    rest = points.rsub(total, axis=0)
    discrimination = points.corrwith(rest)
    k = len(points.columns)
    alpha = k / (k - 1) * (1 - points.var(ddof=0).sum() / total.var(ddof=0))
    out = pd.DataFrame({"score": total, "z": (total - stats["mean"]) / stats["sd"]})
    out.to_csv(sys.argv[2])
    print("sheets %d, mean %.2f, sd %.2f, alpha %.2f, items %d/%d" %
          (len(points), stats["mean"], stats["sd"], alpha, difficulty.count(),
           discrimination.count()))


if __name__ == "__main__":
    main()
