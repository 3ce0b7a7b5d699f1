#!/usr/bin/env python3
"""The report of a batch longer than a page: the sheet list and the slips go on pages of
their own (500 sheets, 200 slips a page), each linked from the others, every page named in
the manifest, and the index no longer than a page of sheets.

    report_pages_test.py QUIL SOURCE_DIR WORK_DIR"""
import json
import os
import re
import shutil
import subprocess
import sys

QUIL, SOURCE, WORK = sys.argv[1:4]
JOB = os.path.join(SOURCE, "examples/jobs/make-demo.job.toml")
SHEETS = 1001


def write_results(path):
    """Read sheets of form A with answers only (no fields, no raster: no pictures to draw)."""
    job = json.loads(subprocess.run([QUIL, "check", "--json", JOB], check=True,
                                    stdout=subprocess.PIPE).stdout)
    form = next(f for f in job["forms"] if f["letter"] == "A")
    with open(path, "w") as out:
        for n in range(1, SHEETS + 1):
            columns = {"student": "%010d" % (SHEETS - n), "subject": "07"}
            columns.update({"q%d" % i: "ABCD"[(n + i) % 4] for i in range(1, 51)})
            columns.update({"multi%d" % i: "-" for i in range(1, 6)})
            out.write(json.dumps({"sheet": n, "time": "", "form": "A", "ok": True, "code": 0,
                                  "message": "", "result": "-" * form["field_count"],
                                  "job": job["job"], "form_sha256": job["form_sha256"],
                                  "field_count": form["field_count"], "columns": columns}) + "\n")


def read(name):
    with open(os.path.join(WORK, "report", name), encoding="utf-8") as f:
        return f.read()


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    results = os.path.join(WORK, "results.jsonl")
    write_results(results)
    subprocess.run([QUIL, "report", JOB, results, "-o", os.path.join(WORK, "report")],
                   check=True, stdout=subprocess.DEVNULL)
    problems = []
    manifest = read("quil-report.manifest").split("\n")
    expected = {  # page: (list rows, links to the other pages)
        "index.html": (r'<tr class="sheet"', 500, ["sheets-2.html", "sheets-3.html"]),
        "sheets-2.html": (r'<tr class="sheet"', 500, ["index.html#sheets", "sheets-3.html"]),
        "sheets-3.html": (r'<tr class="sheet"', 1, ["index.html#sheets", "sheets-2.html"]),
        "slips.html": (r'<section class="slip"', 200, ["slips-2.html", "slips-6.html"]),
        "slips-6.html": (r'<section class="slip"', 1, ["slips.html", "slips-5.html"]),
    }
    sheets = set()
    for page, (row, count, links) in expected.items():
        text = read(page)
        found = len(re.findall(row, text))
        if found != count:
            problems.append("%s: %d rows, not %d" % (page, found, count))
        for link in links:
            if 'href="%s"' % link not in text:
                problems.append("%s: no link to %s" % (page, link))
        if page not in manifest:
            problems.append("the manifest does not name " + page)
        sheets.update(re.findall(r'<tr class="sheet" data-sheet="(\d+)"', text))
    if len(sheets) != SHEETS:
        problems.append("the sheet list's pages hold %d sheets, not %d" % (len(sheets), SHEETS))
    if os.path.exists(os.path.join(WORK, "report", "sheets-4.html")):
        problems.append("a page past the last")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
