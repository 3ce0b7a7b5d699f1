#!/usr/bin/python3
"""The report's sheet list sorted in headless Chromium (chromium-driver, python3-selenium): a
click on a column's name orders the rows by it, a second click the other way round, and Enter
on the focused name does the same. The report is make demo's: its job names a class list.

    report_sort_test.py QUIL SOURCE_DIR WORK_DIR

Exits 77 (skipped) when Chromium is not installed."""

import json
import os
import shutil
import subprocess
import sys
import unittest

QUIL, SOURCE, WORK = sys.argv[1:4]
JOB = os.path.join(SOURCE, "examples/jobs/make-demo.job.toml")
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    webdriver = None


def results(path):
    """Three sheets of form A with made-up answers: ids, names and scores known. Each record
    says which job and form file it was read with, as `quil read` writes it."""
    job = json.loads(subprocess.run([QUIL, "check", "--json", JOB], check=True,
                                    stdout=subprocess.PIPE).stdout)
    form = next(f for f in job["forms"] if f["letter"] == "A")
    raster = {"rows": 1, "columns": 1, "cells": "0"}
    sheets = [("5260181590", "C" * 50), ("0267511253", "CDDCDBDADC" * 5), ("2890786666", "A" * 50)]
    with open(path, "w") as out:
        for n, (student, answers) in enumerate(sheets, 1):
            columns = {"student": student, "subject": "07"}
            columns.update({"q%d" % (i + 1): a for i, a in enumerate(answers)})
            columns.update({"multi%d" % i: "-" for i in range(1, 6)})
            characters = ["-"] * form["field_count"]
            for column in form["columns"]:
                value = columns.get(column["name"], "")
                for k, field in enumerate(column["fields"]):
                    characters[field - 1] = value[k] if k < len(value) else "-"
            out.write(json.dumps({"sheet": n, "time": "", "form": "A", "ok": True, "code": 0,
                                  "message": "", "result": "".join(characters),
                                  "job": job["job"], "form_sha256": job["form_sha256"],
                                  "field_count": form["field_count"], "columns": columns,
                                  "raster": raster}) + "\n")


class SortTest(unittest.TestCase):
    def setUp(self):
        self.dir = WORK
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        results(os.path.join(self.dir, "results.jsonl"))
        subprocess.run([QUIL, "report", JOB, os.path.join(self.dir, "results.jsonl"), "-o",
                        os.path.join(self.dir, "report")], check=True, stdout=subprocess.DEVNULL)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + os.path.join(self.dir, "profile")]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.browser = webdriver.Chrome(service=Service(DRIVER), options=options)
        self.browser.get("file://" + os.path.join(self.dir, "report/index.html"))

    def tearDown(self):
        self.browser.quit()

    def column(self, key):
        return [r.get_attribute("data-" + key)
                for r in self.browser.find_elements(By.CSS_SELECTOR, "#sheets tr.sheet")]

    def header(self, key):
        return self.browser.find_element(By.CSS_SELECTOR, '#sheets th[data-key="%s"]' % key)

    def test_sorts_by_each_column(self):
        self.assertEqual(self.column("id"), ["0267511253", "2890786666", "5260181590"])
        self.assertEqual(self.column("name"), ["Paul Dirac", "Grace Hopper", "Ada Lovelace"])
        self.header("name").click()
        self.assertEqual(self.column("name"), ["Ada Lovelace", "Grace Hopper", "Paul Dirac"])
        self.assertEqual(self.header("name").get_attribute("aria-sort"), "ascending")
        self.header("score").click()
        scores = [float(s) for s in self.column("score")]
        self.assertEqual(scores, sorted(scores))
        self.header("score").click()
        self.assertEqual([float(s) for s in self.column("score")], sorted(scores, reverse=True))
        self.header("group").send_keys(Keys.ENTER)
        self.assertEqual(self.column("group"), ["7a", "7b", "7b"])
        self.header("sheet").click()
        self.assertEqual(self.column("sheet"), ["1", "2", "3"])


if __name__ == "__main__":
    if CHROMIUM is None:
        print("skipped: no chromium")
        sys.exit(77)
    if webdriver is None or DRIVER is None:
        print("chromium is installed but chromedriver or python3-selenium is not")
        sys.exit(1)
    sys.exit(0 if unittest.main(argv=sys.argv[:1], exit=False).result.wasSuccessful() else 1)
