#!/usr/bin/python3
"""quil review end to end: the deck read through the virtual reader, the review page driven
with the keyboard in headless Chromium (chromium-driver, python3-selenium), and the server's
refusals asked for with plain HTTP requests.

    review_test.py QUIL QUIL_SIM SOURCE_DIR WORK_DIR

Exits 77 (skipped) when Chromium is not installed; with Chromium, a missing driver or
python3-selenium is a failure (scripts/install-deps.sh test installs both)."""

import csv
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

QUIL, SIM, SOURCE, WORK = sys.argv[1:5]
JOB = os.path.join(SOURCE, "examples/jobs/marking.job.toml")
DECK = os.path.join(SOURCE, "examples/decks/marking.deck")
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
HOSTILE_ID = '<img src=x onerror="document.title=1">&amp;"'

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None


def read_deck(directory):
    """The marking deck read by quil read from the virtual reader: results.jsonl."""
    os.makedirs(directory, exist_ok=True)
    results = os.path.join(directory, "results.jsonl")
    sim = subprocess.Popen([SIM, "--deck", DECK], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    try:
        device = sim.stdout.readline().strip()
        env = dict(os.environ, QUIL_SERIAL_PORTS=device)
        subprocess.run([QUIL, "read", JOB, "--jsonl", results, "--force"], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
    finally:
        sim.terminate()
        sim.wait()
        sim.stdout.close()
    return results


class Review:
    """quil review on a results file, stopped with SIGINT."""

    def __init__(self, results, corrections, *extra):
        self.process = subprocess.Popen(
            [QUIL, "review", JOB, results, "--corrections", corrections, "--operator", "tester",
             *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url:
            raise AssertionError(self.process.stderr.read())
        parts = urllib.parse.urlsplit(self.url)
        self.port = parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def request(self, method, path, host=None, body=None, raw=False):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        headers = {"Host": host or "127.0.0.1:%d" % self.port}
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        if raw:  # the path exactly as given, no normalising
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for k, v in headers.items():
                connection.putheader(k, v)
            connection.endheaders()
        else:
            connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, data

    def api(self, path, body=None):
        status, data = self.request("POST" if body is not None else "GET",
                                    path + "?token=" + self.token,
                                    body=urllib.parse.urlencode(body) if body is not None else None)
        if status != 200:
            raise AssertionError("%s: %d %s" % (path, status, data))
        return json.loads(data)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        code = self.process.wait(timeout=20)
        self.process.stdout.close()
        self.process.stderr.close()
        return code


def lines_of(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def score_of(results, corrections, sheet):
    out = subprocess.run([QUIL, "score", JOB, results, "--corrections", corrections, "--force",
                          "--jsonl", os.path.join(WORK, "scores.jsonl")], check=True,
                         capture_output=True)
    with open(os.path.join(WORK, "scores.jsonl")) as f:
        for line in f:
            record = json.loads(line)
            if record["sheet"] == sheet:
                return record["score"]
    raise AssertionError("sheet %d not scored: %s" % (sheet, out.stdout))


class ServerRefusals(unittest.TestCase):
    """Plain HTTP: what the server refuses and what it writes."""

    @classmethod
    def setUpClass(cls):
        cls.results = os.path.join(WORK, "refusals", "results.jsonl")
        os.makedirs(os.path.dirname(cls.results), exist_ok=True)
        shutil.copy(RESULTS, cls.results)
        cls.corrections = os.path.join(WORK, "refusals", "corrections.csv")
        if os.path.exists(cls.corrections):
            os.remove(cls.corrections)
        cls.review = Review(cls.results, cls.corrections)

    @classmethod
    def tearDownClass(cls):
        cls.review.stop()

    def test_requests_without_the_token_the_loopback_host_or_a_page_are_refused(self):
        r, t = self.review, self.review.token
        cases = [
            ("GET", "/", None, 403),
            ("GET", "/?token=" + "0" * len(t), None, 403),
            ("GET", "/?token=" + t[:-1], None, 403),
            ("GET", "/api/state", None, 403),
            ("GET", "/?token=" + t, "evil.example:%d" % r.port, 403),
            ("GET", "/?token=" + t, "127.0.0.1:1", 403),
            ("GET", "/?token=" + t, "localhost", 403),
            ("GET", "/../../../../etc/passwd?token=" + t, None, 404),
            ("GET", "/field/../../../etc/passwd?token=" + t, None, 404),
            ("GET", "/field/%2e%2e%2fetc%2fpasswd?token=" + t, None, 404),
            ("GET", "/field/99999.png?token=" + t, None, 404),
            ("GET", "/corrections.csv?token=" + t, None, 404),
            ("GET", "/?token=" + t, "localhost:%d" % r.port, 200),
            ("GET", "/field/0.png?token=" + t, None, 200),
        ]
        for method, path, host, expected in cases:
            with self.subTest(path=path, host=host):
                status, _ = r.request(method, path, host=host, raw=True)
                self.assertEqual(status, expected)

    def test_bad_decisions_and_large_requests_write_nothing(self):
        r = self.review
        before = os.path.getsize(self.corrections)
        for body, expected in [({"item": "99999", "value": "A"}, 400),
                               ({"item": "-1", "value": "A"}, 400),
                               ({"item": "0", "value": "Z"}, 400),
                               ({"item": "0", "value": "A,B"}, 400),
                               ({"item": "0", "value": "x" * 8000}, 413)]:
            with self.subTest(body=body["value"][:10]):
                status, _ = r.request("POST", "/api/decide?token=" + r.token,
                                      body=urllib.parse.urlencode(body))
                self.assertEqual(status, expected)
        self.assertEqual(os.path.getsize(self.corrections), before)

    def test_decisions_from_many_connections_are_whole_lines(self):
        r = self.review
        state = r.api("/api/state")
        single = [it for it in state["items"] if it["kind"] == "S"][:4]
        errors = []

        def decide(item, value):
            try:
                r.api("/api/decide", {"item": item["index"], "value": value})
            except AssertionError as e:
                errors.append(str(e))

        threads = [threading.Thread(target=decide, args=(single[k % 4], single[k % 4]["keys"][k % 2]))
                   for k in range(24)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        rows = lines_of(self.corrections)
        self.assertEqual(rows[0], ["sheet", "column", "value", "read", "field", "time",
                                   "operator", "action"])
        self.assertGreaterEqual(len(rows), 25)
        for row in rows[1:]:
            self.assertEqual(len(row), 8, row)
            self.assertEqual(row[6], "tester")
        # A second review of the same file is refused while this one writes it.
        second = subprocess.run([QUIL, "review", JOB, self.results, "--corrections",
                                 self.corrections], capture_output=True, text=True, timeout=20)
        self.assertEqual(second.returncode, 1)
        self.assertIn("another quil review is writing this file", second.stderr)


class KeyboardReview(unittest.TestCase):
    """The page in headless Chromium, worked with the keyboard only."""

    def setUp(self):
        self.dir = os.path.join(WORK, "browser")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.results = os.path.join(self.dir, "results.jsonl")
        # The identity of the first sheet in the queue made hostile: it must show as text and
        # run nothing.
        self.hostile_sheet = None
        with open(RESULTS) as f, open(self.results, "w") as out:
            for line in f:
                record = json.loads(line)
                if self.hostile_sheet is None and record.get("ok") and any(
                        (x["kind"] in "Ss" and x["verdict"] in ("blank", "multiple")) or
                        x["faint"] or (x["margin"] is not None and x["margin"] < 1)
                        for x in record["fields"]):
                    self.hostile_sheet = record["sheet"]
                    record["columns"]["student"] = HOSTILE_ID
                out.write(json.dumps(record) + "\n")
        self.corrections = os.path.join(self.dir, "corrections.csv")
        self.review = Review(self.results, self.corrections)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,900",
                     "--user-data-dir=" + os.path.join(self.dir, "profile")]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.browser = webdriver.Chrome(service=Service(DRIVER), options=options)

    def tearDown(self):
        self.browser.quit()
        if self.review.process.poll() is None:
            self.review.stop()

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def wait_for(self, element_id, pattern):
        WebDriverWait(self.browser, 20).until(
            lambda b: re.search(pattern, b.find_element(By.ID, element_id).text))

    def current(self):
        return int(self.browser.find_element(By.ID, "detail").get_attribute("data-index"))

    def press(self, key):
        self.browser.find_element(By.TAG_NAME, "body").send_keys(key)

    def test_three_corrections_an_undo_and_a_reload(self):
        b = self.browser
        b.get(self.review.url)
        self.wait_for("status", "^ready$")
        state = self.review.api("/api/state")
        total = state["total"]
        self.assertEqual(self.text("progress"), "0 of %d" % total)
        # Three fields of single choice in a row, each set to an option it was not read as.
        start = next(k for k, it in enumerate(state["items"])
                     if all(x["kind"] == "S" for x in state["items"][k:k + 3]))
        for _ in range(start):
            self.press("j")
        chosen = []
        for n in range(3):
            item = state["items"][self.current()]
            self.assertEqual(item["index"], start + n)
            value = next(k for k in item["keys"] if k != item["read"])
            self.press(value.lower())
            self.wait_for("progress", "^%d of %d$" % (n + 1, total))
            self.wait_for("status", "^saved$")
            chosen.append((item, value))
        self.press("u")
        self.wait_for("progress", "^2 of %d$" % total)
        self.wait_for("status", "^saved$")
        self.assertEqual(self.current(), chosen[2][0]["index"])  # the page shows the undone field
        b.save_screenshot(os.path.join(WORK, "review.png"))

        b.refresh()
        self.wait_for("status", "continuing: 2 decided before")
        self.assertEqual(self.text("progress"), "2 of %d" % total)
        self.assertEqual(self.current(), chosen[2][0]["index"])  # the first field not decided
        queue = {int(li.get_attribute("data-index")): li.text
                 for li in b.find_elements(By.CSS_SELECTOR, "#queue li")}
        for item, value in chosen[:2]:
            self.assertTrue(queue[item["index"]].endswith("\u2192 " + value), queue[item["index"]])
        self.assertNotIn("\u2192", queue[chosen[2][0]["index"]])

        rows = lines_of(self.corrections)[1:]
        self.assertEqual([r[7] for r in rows], ["set", "set", "set", "undo"])
        for row, (item, value) in zip(rows, chosen):
            self.assertEqual(row[:5], [str(item["sheet"]), item["column"], value, item["read"],
                                       str(item["field"])])
            self.assertEqual(row[6], "tester")
            self.assertRegex(row[5], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(rows[3][:3], rows[2][:2] + [chosen[2][0]["read"]])

        # The page's score after the decisions is the one quil score gives with the file.
        first = self.review.api("/api/state")["items"][chosen[0][0]["index"]]
        self.assertEqual(score_of(self.results, self.corrections, first["sheet"]), first["after"])
        # quil report shows the two corrected fields as corrected, the undone one as read.
        report = os.path.join(self.dir, "report")
        subprocess.run([QUIL, "report", JOB, self.results, "--corrections", self.corrections,
                        "--force", "-o", report], check=True, capture_output=True)
        with open(os.path.join(report, "index.html")) as f:
            html = f.read()
        def row_of(start):
            self.assertIn(start, html)
            return html[html.index(start):].split("</tr>")[0]
        for item, value in chosen[:2]:
            row = row_of('data-sheet="%d" data-column="%s" data-corrected="%s"' % (
                item["sheet"], item["column"], value))
            self.assertRegex(row, r'<span class="fixed">corrected: [^<]+ &rarr; [^<]+</span>')
        undone = row_of('data-sheet="%d" data-column="%s"><td' % (chosen[2][0]["sheet"],
                                                                 chosen[2][0]["column"]))
        self.assertIn("checked: kept as read", undone)

        # Enter keeps the reading: a decision that changes no answer.
        self.press(Keys.ENTER)
        self.wait_for("progress", "^3 of %d$" % total)
        self.assertEqual(lines_of(self.corrections)[-1][7], "keep")

        # The hostile identity is shown as text and no element of it exists.
        self.assertEqual(state["items"][0]["sheet"], self.hostile_sheet)
        for _ in range(total):
            self.press(Keys.ARROW_UP)
        self.assertEqual(self.current(), 0)
        self.assertIn("ID " + HOSTILE_ID, b.find_element(By.ID, "detail").text)
        self.assertEqual(b.find_elements(By.CSS_SELECTOR, "img[src='x']"), [])
        self.assertNotEqual(b.title, "1")

        self.assertEqual(self.review.stop(), 0)
        with open(self.corrections, "rb") as f:
            self.assertTrue(f.read().endswith(b"\n"))


if __name__ == "__main__":
    if not CHROMIUM:
        print("skipped: chromium is not installed")
        sys.exit(77)
    if webdriver is None or not DRIVER:
        print("chromium is installed but chromedriver or python3-selenium is not")
        sys.exit(1)
    os.makedirs(WORK, exist_ok=True)
    RESULTS = read_deck(os.path.join(WORK, "deck"))
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
