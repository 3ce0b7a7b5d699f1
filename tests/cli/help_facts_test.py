"""Facts the help, the man pages and the documents state in several places, against the code
that decides them: the reader search's order, the exit codes, the F line's ranges and the
packages of each purpose."""

import os
import re
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("QUIL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PROGRAM = os.environ.get("QUIL_PROGRAM", str(SOURCE / "build" / "tools" / "quil" / "quil"))


def quil(*arguments, **options):
    return subprocess.run([PROGRAM, *map(str, arguments)], capture_output=True, text=True,
                          timeout=60, env={**os.environ, "QUIL_SERIAL_PORTS": "/nonexistent"}, **options)


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def test_the_search_order_is_the_port_rooms():
    header = (SOURCE / "src/port/candidates.h").read_text()
    families = re.findall(r'"(tty[A-Za-z]+)"', re.search(r"kSerialFamilies\[\] = \{([^}]*)\}", header).group(1))
    assert families == ["ttyUSB", "ttyACM", "ttyS"]  # the order the unit tests of the search hold
    texts = {"quil --help": quil("--help").stdout}
    for name in ("README.md", "docs/cli.md", "docs/connection.md", "docs/python.md", "docs/man/quil.h2m",
                 "python/quil/reader.py"):
        texts[name] = (SOURCE / name).read_text()
    checked = 0
    for name, text in texts.items():
        for paragraph in paragraphs(text):
            paragraph = re.sub(r"QUIL_SERIAL_PORTS=\S*", "", paragraph)  # examples, not the order
            found = {f: m.start() for f in families if (m := re.search(rf"\b{f}(?![A-Za-z])", paragraph))}
            if len(found) == len(families):
                assert sorted(found, key=found.get) == families, f"{name}: {paragraph.strip()[:200]}"
                checked += 1
    assert checked >= len(texts)


def exit_codes():
    codes = {}
    for name in ("tools/quil/commands.h", "tools/quil/station/stop.h"):
        for constant, value in re.findall(r"constexpr int (kExit\w+) = (\d+);", (SOURCE / name).read_text()):
            codes[constant] = int(value)
    return codes


def listed_codes(text):
    block = text[text.index("Exit codes:"):]
    block = block.split("\n\n")[0].split("\nThe ")[0]
    return {int(n) for n in re.findall(r"(?<![\w/-])(\d+) [a-z`]", block)}


@pytest.mark.parametrize("command,names", [
    ((), ["kExitOk", "kExitFailed", "kExitNoReader", "kExitFeederEmpty", "kExitWarnings", "kExitUsage",
          "kExitInterrupted"]),
    (("read",), ["kExitOk", "kExitFailed", "kExitNoReader", "kExitFeederEmpty", "kExitUsage",
                 "kExitInterrupted"]),
    (("check",), ["kExitOk", "kExitFailed", "kExitWarnings", "kExitUsage"]),
])
def test_the_help_lists_the_exit_codes_of_the_code(command, names):
    codes = exit_codes()
    assert listed_codes(quil(*command, "--help").stdout) == {codes[n] for n in names}


def test_the_guide_lists_every_exit_code():
    cli = (SOURCE / "docs/cli.md").read_text()
    assert listed_codes(cli) == set(exit_codes().values())


def test_the_f_line_ranges_of_the_guide_are_the_linters(tmp_path):
    form = tmp_path / "bad.txt"
    form.write_text('"T A 001 01/"\n"F 003 03 U Q 02 10 R/"\n')
    hint = quil("check", form).stderr
    said = re.search(r'an F line is "[^"]*": (.*?)\)', hint).group(1)
    ranges = dict(re.findall(r"(row|column|list|count) (\d+-\d+)", said))
    table = (SOURCE / "docs/forms.md").read_text().split("### F: fields")[1].split("###")[0]
    rows = {cells[1].strip(): cells[2].strip() for cells in
            (line.split("|")[1:] for line in table.splitlines() if line.startswith("| "))}
    assert ranges["row"] == rows["the row of the first option of the first field"] == "001-255"
    assert ranges["column"] == rows["its column"]
    assert ranges["count"] == rows["the count of fields in the block; `00` joins (below)"]
    # Two digits each: the layout leaves no room for more.
    assert ranges["column"] == "01-99" and ranges["count"] == "00-99"


def test_the_packaging_guide_lists_each_purposes_packages():
    script = (SOURCE / "scripts/install-deps.sh").read_text()
    guide = (SOURCE / "docs/packaging.md").read_text()
    for purpose in ("build", "test", "fuzz", "memcheck", "packaging"):
        body = re.search(rf"^{purpose}=\(\n(.*?)^\)", script, re.S | re.M).group(1)
        wanted = [line.split()[0] for line in body.splitlines() if line.strip()]
        row = re.search(rf"^\| `{purpose}` \| ([^|]*) \|", guide, re.M).group(1)
        assert [p.strip() for p in row.split(",")] == wanted, purpose
