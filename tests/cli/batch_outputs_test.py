#!/usr/bin/env python3
"""quil score and quil report give the same outputs for the same input as the program did
before scoring streamed: a synthetic batch of 40 sheets (bench/results_gen.py, seed 7) with
two corrections, against files the earlier program wrote (tests/cli/batch_outputs/).

    batch_outputs_test.py QUIL SOURCE_DIR [--write]

--write makes the expected files anew from QUIL. The workbook is compared cell by cell (its
files carry the time they were written), the report's pages by their SHA-256 and its pictures
by name (their bytes depend on the PNG encoder's settings, not on the batch)."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

CORRECTIONS = "sheet,column,value\n3,q1,A\n5,q7,\n"
LAZY = ' loading="lazy"'  # the only mark a small report's pages gained


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def workbook(path):
    try:
        import openpyxl
    except ImportError:
        return None
    book = openpyxl.load_workbook(path)
    return {ws.title: [[c for c in row] for row in ws.iter_rows(values_only=True)]
            for ws in book.worksheets}


def report_digests(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if rel.endswith(".png"):
                out[rel] = "picture"
                continue
            with open(path, "rb") as f:
                data = f.read().replace(LAZY.encode(), b"")
            out[rel] = hashlib.sha256(data).hexdigest()
    return out


def outputs(quil, source, tmp):
    job = os.path.join(source, "examples/jobs/marking.job.toml")
    results, fix = os.path.join(tmp, "results.jsonl"), os.path.join(tmp, "fix.csv")
    run([sys.executable, os.path.join(source, "bench/results_gen.py"), "40", results,
         "--seed", "7"])
    with open(fix, "w") as f:
        f.write(CORRECTIONS)
    summary = run([quil, "score", job, results, "--corrections", fix, "--csv", tmp + "/s.csv",
                   "--jsonl", tmp + "/s.jsonl", "--xlsx", tmp + "/s.xlsx"], cwd=tmp)
    # The report is the same on one thread as on several.
    for threads in ("1", "4"):
        run([quil, "report", job, results, "--corrections", fix, "-j", threads, "-o",
             tmp + "/report-" + threads], cwd=tmp)
    got = {"summary.txt": summary}
    for name in ("s.csv", "s.jsonl"):
        with open(os.path.join(tmp, name), newline="") as f:
            got["scores" + name[1:]] = f.read()
    for threads in ("1", "4"):
        got["report.json" if threads == "1" else "report on 4 threads"] = json.dumps(
            report_digests(tmp + "/report-" + threads), indent=1, sort_keys=True)
    book = workbook(tmp + "/s.xlsx")
    if book is not None:
        got["scores.xlsx.json"] = json.dumps(book, indent=1, default=str)
    return got


def main():
    quil, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    expected = os.path.join(source, "tests/cli/batch_outputs")
    with tempfile.TemporaryDirectory() as tmp:
        got = outputs(quil, source, tmp)
    threads = got.pop("report on 4 threads")
    if threads != got["report.json"]:
        print("the report on 4 threads differs from the report on one")
        return 1
    if "--write" in sys.argv:
        for name, text in got.items():
            with open(os.path.join(expected, name), "w", newline="") as f:
                f.write(text)
        return 0
    bad = 0
    for name, text in got.items():
        with open(os.path.join(expected, name), newline="") as f:
            if f.read() != text:
                print("differs from the earlier program's: " + name)
                bad += 1
    if "scores.xlsx.json" not in got:
        print("openpyxl is not installed: the workbook was not compared")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
