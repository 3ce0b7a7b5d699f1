"""quil.scan: pages of the synthetic scanner read into the reader's Sheet objects, field for
field as their truth files say, through the scan library and the driver with no reader."""

import os
import subprocess

import pytest

import quil
from conftest import FORMS, SOURCE
from quil.scan import REFUSED

JOB = SOURCE / "examples" / "jobs" / "exam.job.toml"


def scanner(directory, *arguments):
    done = subprocess.run([os.environ["QUIL_SCANNER"], *map(str, arguments)], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return sorted(p for p in directory.iterdir() if not p.name.endswith(".truth"))


def truth(path):
    """The answers a page's truth file gives, with its \\xNN escapes as bytes."""
    for line in (path.parent / (path.name + ".truth")).read_text().splitlines():
        if line.startswith("answers "):
            return line[len("answers "):].encode("latin-1").decode("unicode_escape").encode("latin-1")
    raise AssertionError(f"{path}: no answers in its truth file")


@pytest.mark.parametrize("degradation", ["clean", "phone"])
def test_scans_read_as_their_truth(tmp_path, degradation):
    pages = scanner(tmp_path, FORMS / "exam.txt", tmp_path, "--set", degradation, "--sheets", 3, "--seed", 11)
    sheets = list(quil.scan(JOB, pages))
    assert [s.number for s in sheets] == [1, 2, 3]
    for page, sheet in zip(pages, sheets):
        assert sheet.ok, (page, sheet.message)
        assert sheet.source == str(page)
        assert sheet.form == "A"
        assert sheet.result == truth(page), page
        assert len(sheet.fields) == len(sheet.result)
        assert sheet.raster is not None and len(sheet.raster) == 60
        assert set(sheet.columns(quil.Job.load(JOB))) >= {"student"}


def test_pages_that_cannot_be_read_come_back_with_their_reason(tmp_path):
    scans = tmp_path / "scans"
    scans.mkdir()
    (good,) = scanner(scans, FORMS / "exam.txt", scans, "--sheets", 1, "--seed", 2)
    notes = tmp_path / "notes.png"
    notes.write_bytes(b"not a picture")
    printed = tmp_path / "sheet.pdf"
    subprocess.run([os.environ["QUIL_PROGRAM"], "print", FORMS / "exam.txt", "-o", printed, "--copies", "2"],
                   check=True, capture_output=True, timeout=60)
    other = tmp_path / "survey.pdf"
    subprocess.run([os.environ["QUIL_PROGRAM"], "print", FORMS / "survey.txt", "-o", other],
                   check=True, capture_output=True, timeout=60)
    sheets = list(quil.scan(FORMS / "exam.txt", [notes, printed, good, other]))
    assert [s.number for s in sheets] == [1, 2, 3, 4, 5]
    assert (sheets[0].ok, sheets[0].code) == (False, REFUSED)
    assert "not a picture" in sheets[0].message and sheets[0].fields == []
    # The printed sheet, nothing marked: both pages read, each a sheet of its own.
    assert [s.source for s in sheets[1:3]] == [f"{printed} page 1", f"{printed} page 2"]
    assert all(s.ok for s in sheets[1:3]), [s.message for s in sheets[1:3]]
    assert sheets[3].ok and sheets[3].result == truth(good)
    # A sheet of another form: refused in words, never guessed at.
    assert (sheets[4].ok, sheets[4].code) == (False, REFUSED)
    assert sheets[4].message.startswith("refused by the quality gate: the wrong form")


def test_a_form_file_that_does_not_load_raises(tmp_path):
    with pytest.raises(quil.FormError) as raised:
        list(quil.scan(tmp_path / "none.txt", []))
    assert raised.value.code == 21


def test_the_id_a_sheet_carries_comes_back_as_its_column(tmp_path):
    job = tmp_path / "ids.job.toml"
    job.write_text(f'name = "ids"\nform = "{FORMS / "exam.txt"}"\nrest = "other"\n[columns]\n'
                   'student = "1-10"\n[print]\nid = "T1-{sheet}"\n')
    scans = tmp_path / "scans"
    pages = scanner(scans, FORMS / "exam.txt", scans, "--set", "phone", "--sheets", 2, "--seed", 5,
                    "--id", "T1-{sheet}")
    loaded = quil.Job.load(job)
    assert loaded.print_layout.id == "T1-{sheet}"
    sheets = list(quil.scan(loaded, pages))
    assert [s.sheet_id for s in sheets] == ["T1-0001", "T1-0002"]
    assert all(s.ok for s in sheets)
    assert list(sheets[0].columns(loaded))[-1] == "sheet_id"
    assert sheets[1].row(loaded)["sheet_id"] == "T1-0002"
    # One path alone is one picture.
    assert [s.sheet_id for s in quil.scan(loaded, pages[0])] == ["T1-0001"]
