"""Python's JSON Lines are the station's: quil score reads them as it reads quil read's."""

import json
import os
import subprocess

import pytest

import quil
from quil import results
from conftest import DECKS, SOURCE

JOB = SOURCE / "examples" / "jobs" / "marking.job.toml"
# Keys the writer adds that a station of this build may not write yet.
PROVENANCE = {"job", "form_sha256", "field_count"}


def program(*arguments, **options):
    return subprocess.run([os.environ["QUIL_PROGRAM"], *map(str, arguments)], capture_output=True,
                          text=True, timeout=120, **options)


@pytest.fixture(scope="module")
def both(tmp_path_factory):
    """The marking deck read twice: by quil read --jsonl and by the package's writer."""
    tmp = tmp_path_factory.mktemp("results")
    station, python = tmp / "station.jsonl", tmp / "python.jsonl"
    with quil.sim.VirtualReader(deck=DECKS / "marking.deck") as sim:
        done = program("read", JOB, "--jsonl", station, env={**os.environ, "QUIL_SERIAL_PORTS": sim.device})
    assert done.returncode == 0, done.stderr
    with quil.sim.VirtualReader(deck=DECKS / "marking.deck") as sim:
        with quil.Reader(sim.device) as reader, results.JsonlWriter(python, job=JOB) as out:
            reader.load_form(quil.Job.load(JOB).form)
            with reader.feeding():
                for sheet in reader.sheets():
                    out.write(sheet)
    return tmp, station, python


def lines(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


def test_the_records_are_the_stations(both):
    _, station, python = both
    theirs, ours = lines(station), lines(python)
    assert len(ours) == len(theirs) == 15
    for mine, want in zip(ours, theirs):
        assert set(mine) - set(want) <= PROVENANCE
        for key, value in want.items():
            if key != "time" and key in mine:
                assert mine[key] == value, (want["sheet"], key)
        assert {"sheet", "form", "ok", "code", "message", "result"} <= set(mine)
    refused = [r for r in ours if not r["ok"]]
    assert [r["code"] for r in refused] == [3] and "columns" not in refused[0]
    assert ours[0]["form_sha256"] == results.form_sha256(quil.Job.load(JOB).form)
    assert ours[0]["field_count"] == 67 and ours[0]["job"] == "marking" == theirs[0]["job"]
    assert ours[0]["time"].endswith("Z") and len(ours[0]["time"]) == 20


def test_quil_score_reads_what_python_wrote(both):
    tmp, station, python = both
    scored = {}
    for name, path in (("station", station), ("python", python)):
        csv = tmp / f"{name}-scores.csv"
        done = program("score", JOB, path, "--csv", csv)
        assert done.returncode == 0, done.stderr
        scored[name] = (csv.read_text(), done.stdout)
    assert scored["python"] == scored["station"]
    assert "0000240112" in scored["python"][0] and scored["python"][1]


@pytest.mark.parametrize("data,as_bytes,want", [
    (b'a"b\\c', True, '"a\\"b\\\\c"'),
    (b"\x00\x1f\x7f\xb0", True, '"\\u0000\\u001F\\u007F\\u00B0"'),
    ("双张错!".encode(), False, '"双张错!"'),
])
def test_strings_are_escaped_as_the_station_escapes_them(data, as_bytes, want):
    assert results._json_string(data, as_bytes) == want
    assert json.loads(want).encode("latin-1" if as_bytes else "utf-8") == data


def test_an_existing_file_is_refused_continued_or_replaced(tmp_path):
    path = tmp_path / "r.jsonl"
    sheet = quil.Sheet(1, 0, "", "", form="A", result=b"AB")
    with results.JsonlWriter(path) as out:
        out.write(sheet)
        out.write(quil.Sheet(2, 3, "Double page", "双张错!"))
    with pytest.raises(FileExistsError, match="r.jsonl"):
        results.JsonlWriter(path)
    with results.JsonlWriter(path, append=True) as out:
        out.write(sheet)
    assert [r["sheet"] for r in lines(path)] == [1, 2, 3]
    assert lines(path)[0]["columns"] == {"field1": "A", "field2": "B"}
    assert lines(path)[1]["message"] == "Double page" and "columns" not in lines(path)[1]
    with results.JsonlWriter(path, force=True) as out:
        out.write(sheet)
    assert len(lines(path)) == 1
