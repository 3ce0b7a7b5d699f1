#!/usr/bin/env python3
"""quil score and quil report on synthetic batches (bench/results_gen.py, seed 32): wall time
and peak memory of each, the ratio to a pandas script of the same statistics where pandas is
installed, and how long the report's pages take to load in headless Chromium where selenium
and chromium-driver are installed.

    batch_bench.py QUIL SOURCE_DIR WORK_DIR [SIZES...]   (default sizes: 1000 10000)

The generated results stay in WORK_DIR (about 33 KB a sheet) for the next run. The report
runs on one processor with one thread and on four with four. The goals: quil score of
1,000,000 sheets in 60 s and 1 GB; the report of 100,000 in 3 min with bounded memory; every
page of it loaded in 2 s."""
import os
import shutil
import subprocess
import sys
import time

QUIL, SOURCE, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
SIZES = [int(n) for n in sys.argv[4:]] or [1000, 10000]
JOB = os.path.join(SOURCE, "examples/jobs/marking.job.toml")


def measure(args, cpus=None, **kw):
    """Wall seconds and peak resident MB of one run of `args` (on the first `cpus` processors
    of this process's when given); the CPU seconds it took are kept in measure.cpu."""
    allowed = sorted(os.sched_getaffinity(0))
    if cpus:
        kw["preexec_fn"] = lambda: os.sched_setaffinity(0, allowed[:cpus])
    start = time.monotonic()
    with open(os.devnull, "w") as null:
        child = subprocess.Popen(args, stdout=null, **kw)
        _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("failed: " + " ".join(args))
    measure.cpu = usage.ru_utime + usage.ru_stime
    return seconds, usage.ru_maxrss / 1024


def results(n):
    path = os.path.join(WORK, "results-%d.jsonl" % n)
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(SOURCE, "bench/results_gen.py"), str(n),
                        path + ".part"], check=True)
        os.replace(path + ".part", path)
    return path


def page_loads(folder, names):
    """Seconds to the load event of each page, or None without a browser."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    if not chromium or not driver:
        return None
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-sync",
                 "--user-data-dir=" + os.path.join(WORK, "profile")]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    browser = webdriver.Chrome(service=Service(driver), options=options)
    out = {}
    try:
        for name in names:
            start = time.monotonic()
            browser.get("file://" + os.path.join(folder, name))  # returns at the load event
            out[name] = time.monotonic() - start
    finally:
        browser.quit()
    return out


def main():
    os.makedirs(WORK, exist_ok=True)
    try:
        import pandas  # noqa: F401
        pandas_ok = True
    except ImportError:
        pandas_ok = False
    print("%-8s %-8s %9s %9s %9s  %s" % ("sheets", "what", "seconds", "peak MB", "per sheet",
                                          "notes"))
    for n in SIZES:
        path = results(n)
        out = os.path.join(WORK, "out-%d" % n)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        s, mb = measure([QUIL, "score", JOB, path, "--quiet", "--csv", out + "/s.csv",
                         "--jsonl", out + "/s.jsonl", "--xlsx", out + "/s.xlsx"])
        note = "csv, jsonl and xlsx"
        if pandas_ok:
            ps, pmb = measure([sys.executable, os.path.join(SOURCE, "bench/pandas_reference.py"),
                               path, out + "/pandas.csv"])
            note += "; pandas %.1f s, %.0f MB: quil %.2f x its time, %.2f x its memory" % (
                ps, pmb, s / ps, mb / pmb)
        else:
            note += "; pandas is not installed: no anchor"
        print("%-8d %-8s %9.2f %9.0f %7.2f ms  %s" % (n, "score", s, mb, 1000 * s / n, note))
        # The report on one processor and one thread, then on four (a workstation's); the
        # pages below are those of the second.
        for cpus in (1, 4):
            shutil.rmtree(out + "/report", ignore_errors=True)
            s, mb = measure([QUIL, "report", JOB, path, "--quiet", "-j", str(cpus), "-o",
                             out + "/report"], cpus=cpus)
            files = sum(len(f) for _, _, f in os.walk(out + "/report"))
            print("%-8d %-8s %9.2f %9.0f %7.2f ms  %d files, %d core%s, %.1f s CPU" % (
                n, "report", s, mb, 1000 * s / n, files, cpus, "" if cpus == 1 else "s",
                measure.cpu))
        pages = ["index.html", "sheet-1.html", "slips.html"]
        for extra in ("sheets-2.html", "review-2.html"):
            if os.path.exists(os.path.join(out, "report", extra)):
                pages.append(extra)
        loads = page_loads(out + "/report", pages)
        if loads is None:
            print("%-8d %-8s  headless Chromium with selenium is not installed" % (n, "pages"))
        else:
            print("%-8d %-8s  %s" % (n, "pages", ", ".join(
                "%s %.2f s" % (name, t) for name, t in loads.items())))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
