#!/usr/bin/env python3
"""Writes N synthetic sheet records in the shape `quil read --jsonl` writes them.

    results_gen.py N OUT.jsonl [--seed S] [--first K] [--template FILE]

--first numbers the sheets from K (default 1), so that files made apart (one per station, or
in parallel) are read together as one batch.

The template holds real records of `quil read` with examples/jobs/marking.job.toml (every
field with its options, and the raster): the first that was read, and one the reader refused.
Each synthetic sheet takes the read one and gives it a student number and answers drawn from a
seeded generator (a student's ability against each question's difficulty), with the columns,
the result text, the fields' marks and the raster cells agreeing; 3.3 % of the sheets are the
refused one, and about 1 % of the answers are marked faintly enough for the review list.
"""
import argparse
import copy
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = "CDDCDBDADCBBACCCBCABCABADDCBCCCDACDDBCACAAECBDBCCC"
REFUSED = 0.033


def hexcells(raster):
    return bytearray(int(c, 16) for c in raster["cells"])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("count", type=int)
    p.add_argument("out")
    p.add_argument("--seed", type=int, default=32)
    p.add_argument("--first", type=int, default=1)
    p.add_argument("--template", default=os.path.join(HERE, "data", "marking-template.jsonl"))
    a = p.parse_args()
    rng = random.Random(a.seed)
    with open(a.template, encoding="utf-8") as f:
        records = [json.loads(line) for line in f if line.strip()]
    read = next(r for r in records if r["ok"])
    refused = next(r for r in records if not r["ok"])
    columns = read["raster"]["columns"]
    cells0 = hexcells(read["raster"])
    fields = {f["column"]: f for f in read["fields"]}
    difficulty = [rng.uniform(-1.5, 1.5) for _ in KEY]
    with open(a.out, "w", encoding="utf-8") as out:
        for sheet in range(a.first, a.first + a.count):
            time = "2026-12-%02dT%02d:%02d:%02dZ" % (
                1 + sheet // 86400 % 28, sheet // 3600 % 24, sheet // 60 % 60, sheet % 60)
            if rng.random() < REFUSED:
                r = dict(refused, sheet=sheet, time=time)
                out.write(json.dumps(r, ensure_ascii=False, separators=(",", ":")) + "\n")
                continue
            r = copy.deepcopy(read)
            r["sheet"], r["time"] = sheet, time
            cells = bytearray(cells0)
            result = list(r["result"])
            by_column = {f["column"]: f for f in r["fields"]}
            student = "%010d" % rng.randrange(10**10)
            r["columns"]["student"] = student
            result[0:10] = student
            ability = rng.gauss(0, 1)
            for q, key in enumerate(KEY):
                column = "q%d" % (q + 1)
                f = by_column[column]
                labels = [o["label"] for o in f["options"]]
                right = rng.random() < 1 / (1 + 2.718281828 ** (difficulty[q] - ability))
                answer = key if right else rng.choice([x for x in labels if x != key])
                faint = rng.random() < 0.01
                for o in f["options"]:
                    on = o["label"] == answer
                    o["intensity"] = (rng.choice((10, 11)) if faint else rng.randint(13, 15)) if on else rng.randint(0, 2)
                    o["marked"] = on
                    cells[(o["row"] - 1) * columns + o["column"] - 1] = o["intensity"]
                f["char"] = answer
                f["verdict"] = "single"
                f["margin"] = min(abs(o["intensity"] - o["bound"]) for o in f["options"])
                r["columns"][column] = answer
                result[fields[column]["number"] - 1] = answer
            r["result"] = "".join(result)
            r["raster"]["cells"] = "".join("%X" % c for c in cells)
            for k in ("score", "max", "percent"):
                r.pop(k, None)  # the station's scores are not what quil score computes
            out.write(json.dumps(r, ensure_ascii=False, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
