#!/usr/bin/env python3
"""Runs every example command line of the installed help against an unpacked installation.

    check-help-examples.py ROOT LIBDIR WORKDIR

The texts are `quil --help`, `quil COMMAND --help` for every command it lists, `quil-sim --help`
and the man pages of ROOT/usr/share/man/man1. Every installed path they name (/usr/share/...,
/usr/bin/...) must exist under ROOT. Every example line runs with ROOT's programs first on PATH,
against ROOT's virtual reader where it needs a reader, with a time limit; it fails on a wrong
command line (64), a program that is not there (127), or a message about a file that does not
exist. Exits 1 when anything failed.
"""

import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

ROOT, LIBDIR, WORK = (Path(a).resolve() for a in sys.argv[1:4])
BIN = ROOT / "usr" / "bin"
RUN_TIMEOUT = 60  # seconds for one example
SERVER_SECONDS = 1  # a virtual reader example runs this long, then SIGTERM
WAIT_SECONDS = 4  # a --wait or --watch example, or the review server, is stopped with SIGINT after this long
INSTALLED = re.compile(r"(?<![\w.-])/usr/(?:share|bin|lib)/[\w./+-]*[\w/]")
MISSING = re.compile(r"no such file|does not exist|cannot (?:be )?open|could not be opened|not found",
                     re.IGNORECASE)
READER_COMMANDS = {"info", "read", "cmd"}
# Options whose value a command writes: a file of that name in an earlier example's directory
# is no input of this one.
OUTPUT_OPTIONS = {"--csv", "--xlsx", "--jsonl", "--refeed", "-o", "--output", "--images", "--link", ">"}

env = dict(os.environ, PATH=f"{BIN}:/usr/sbin:/usr/bin:/sbin:/bin", LD_LIBRARY_PATH=str(LIBDIR),
           LC_ALL="C.UTF-8")
env.pop("QUIL_SERIAL_PORTS", None)
failures = []


def say(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=RUN_TIMEOUT).stdout


def unroff(text):
    """The plain text of a man page's roff source: requests dropped, escapes resolved."""
    lines, verbatim = [], False
    for line in text.splitlines():
        if line.startswith((".nf", ".fi")):
            verbatim = line.startswith(".nf")
        elif line.startswith((".SH", ".SS")):
            lines.append("\n" + line.split(None, 1)[-1].strip('"') + ":")
        elif line.startswith(".") or line.startswith("'"):
            lines.append("") if line.startswith((".PP", ".IP", ".TP", ".br")) else None
        else:
            line = re.sub(r"\\f[BIRP]|\\f\(..|\\&|\\c", "", line)
            line = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\(dq", '"').replace("\\e", "\\")
            lines.append(("    " if verbatim else "") + line)  # verbatim lines indented, as in --help
    return "\n".join(lines)


def texts():
    found = {"quil --help": output("quil", "--help")}
    listed = found["quil --help"].split("Subcommands:", 1)[-1].split("\n\n", 1)[0]
    for line in listed.splitlines()[1:]:
        if line.split() and line.split()[0] != "sim":
            found[f"quil {line.split()[0]} --help"] = output("quil", line.split()[0], "--help")
    found["quil sim --help"] = output("quil", "sim", "--help")
    found["quil-sim --help"] = output("quil-sim", "--help")
    for page in sorted((ROOT / "usr/share/man/man1").glob("*.1.gz")):
        found[f"man {page.name[:-5]}"] = unroff(gzip.decompress(page.read_bytes()).decode("utf-8", "replace"))
    return found


def words_of(line):
    try:
        return shlex.split(line)
    except ValueError:  # prose with an apostrophe
        return []


def examples(text):
    """The example command lines of a text, in blocks: a line that ends in & runs with the next.

    In a help text they are the indented lines after "Examples:"; in a man page the lines of
    its EXAMPLES section."""
    blocks, block, inside, man = [], [], False, False
    for line in text.splitlines():
        stripped = line.strip()
        if stripped in ("Examples:", "EXAMPLES:"):
            inside, man = True, stripped == "EXAMPLES:"
            continue
        if inside and (re.match(r"^[A-Z][A-Z ]+:$", stripped) if man else stripped and not line[:1].isspace()):
            inside = False
        if not inside or not line[:1].isspace():
            continue
        words = words_of(stripped.rstrip("&"))
        program = next((w for w in words if "=" not in w.split("/")[0]), "")
        if program in ("quil", "quil-sim"):
            block.append(stripped)
            if not stripped.endswith("&"):
                blocks.append(block)
                block = []
    return blocks + ([block] if block else [])


def installed(path):
    where = ROOT / path.lstrip("/")
    return where.exists() or Path(str(where) + ".gz").exists()


def start_reader(deck):
    process = subprocess.Popen([str(BIN / "quil-sim"), "--deck", str(deck)], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env, text=True)
    device = process.stdout.readline().strip()
    return process, device


def deck_for(line):
    share = ROOT / "usr/share/quil/decks"
    return share / ("marking.deck" if "marking" in line else "demo.deck")


def run(source, block, directory):
    script = []
    for line in block:
        # /tmp/ first: the unpacked root may itself lie under /tmp.
        line = line.replace("/tmp/", f"{directory}/").replace("/usr/", f"{ROOT}/usr/")
        command = [w for w in words_of(line.rstrip("&")) if "=" not in w.split("/")[0]]
        prefix = ""
        if command[:1] == ["quil-sim"] or command[:2] == ["quil", "sim"]:
            if "--help" not in command and not line.endswith("&"):
                prefix = f"timeout --preserve-status -s TERM {SERVER_SECONDS} "
        elif "--wait" in command or "--watch" in command or command[:2] == ["quil", "review"]:
            prefix = f"timeout --preserve-status -s INT {WAIT_SECONDS} "
        script.append(prefix + line + ("\nsleep 1" if line.endswith("&") else ""))
    reader = None
    needs = any(set(words_of(line.rstrip("&"))) & READER_COMMANDS for line in block)
    if needs and not any("QUIL_SERIAL_PORTS=/tmp/" in l for l in block):
        reader, device = start_reader(deck_for(" ".join(block)))
        script = [re.sub(r"QUIL_SERIAL_PORTS=\S+", f"QUIL_SERIAL_PORTS={device}", s) for s in script]
        script.insert(0, f"export QUIL_SERIAL_PORTS={device}")
    body = "trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT\n" + "\n".join(script)
    try:
        done = subprocess.run(["bash", "-c", body], cwd=directory, env=env, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT)
        status, said = done.returncode, done.stdout + done.stderr
    except subprocess.TimeoutExpired:
        status, said = -1, f"did not end within {RUN_TIMEOUT} s"
    finally:
        if reader is not None:
            reader.terminate()
            reader.wait(10)
    shown = " && ".join(block)
    # With a reader at hand, "no reader answered" (2) is a failure of the example too.
    bad = status in (-1, 64, 126, 127) or (reader is not None and status == 2) or MISSING.search(said)
    say(not bad, f"{source}: {shown} (exit {status})")
    if bad or status != 0:
        print("     " + said.strip().replace("\n", "\n     ")[-600:])


def main():
    WORK.mkdir(parents=True, exist_ok=True)
    everything = texts()
    for source, text in everything.items():
        say(bool(text.strip()), f"{source}: has text")
        for path in sorted(set(INSTALLED.findall(text))):
            say(installed(path), f"{source}: names {path}")
    earlier = []
    for number, (source, text) in enumerate(everything.items()):
        directory = WORK / f"{number:02d}-{re.sub(r'[^A-Za-z0-9]+', '-', source).strip('-')}"
        directory.mkdir()
        for block in examples(text):
            # Inputs that earlier examples wrote (results.jsonl for quil score) are at hand.
            inputs = set()
            for line in block:
                words = words_of(line.rstrip("&"))
                inputs |= {w for i, w in enumerate(words) if i == 0 or words[i - 1] not in OUTPUT_OPTIONS}
            for word in inputs:
                if "/" not in word and not (directory / word).exists():
                    made = next((d / word for d in reversed(earlier) if (d / word).is_file()), None)
                    if made is not None:
                        shutil.copy(made, directory / word)
            run(source, block, directory)
        earlier.append(directory)
    print(f"help examples: {'all passed' if not failures else f'{len(failures)} failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
