import os

import pytest

import quil
from quil.job import Job, JobError

SOURCE = os.environ.get("QUIL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FORM = os.path.abspath(os.path.join(SOURCE, "tests", "cli", "marking-form.txt"))  # 14 fields
CHARACTERS = list("07ABCDABCDABFB")


def write(tmp_path, text, form=FORM):
    path = tmp_path / "exam.job.toml"
    path.write_text(f'form = "{form}"\n' + text, encoding="utf-8")
    return path


@pytest.mark.parametrize("text,columns", [
    ('[columns]\nid = "1-2"\n[questions]\nq = "3-12"\nm = "13-14"\n',
     {"id": "07", **{f"q{i + 1}": c for i, c in enumerate("ABCDABCDAB")}, "m1": "F", "m2": "B"}),
    ('rest = "other"\n[columns]\nid = "2"\n', {"id": "7", "other": "0ABCDABCDABFB"}),
])
def test_columns_by_job(tmp_path, text, columns):
    job = Job.load(write(tmp_path, text))
    assert job.form == __import__("pathlib").Path(FORM)
    assert len(job.form_sha256) == 64
    assert job.name == "exam"
    assert job.columns("A", CHARACTERS) == columns
    assert list(job.columns("A", CHARACTERS)) == list(columns)  # in the job's order


# Each is refused by quil check, so by the package too, with the program's words.
@pytest.mark.parametrize("text,said", [
    ('[columns]\nid = "1-4"\n', "no name"),  # fields 5-14 named by nothing, and no rest
    ('[columns]\nid = "1-15"\n', "beyond the form's 14 fields"),
    ('[columns]\nid = "4-2"\n', '"N-M"'),
    ('[columns]\nid = 3\n', '"N-M"'),
    ('[columns\n', "exam.job.toml:"),
    ('[columns]\nq1 = "1-2"\n[questions]\nq = "3-14"\n', "q1: this column name is used twice"),
    ('[columns]\nid = "1-3"\nother = "3-14"\n', "field 3 is already in id"),
    ('[columns]\n"" = "1-14"\n', "a column needs a name"),
    ('[columns]\nid = "1-14\\n"\n', '"N-M"'),
    ('[columns]\nid = "\u0661-\u0661\u0664"\n', '"N-M"'),
    ('[questions]\nsec1 = "1-14"\n', "must not end in a digit"),
])
def test_bad_jobs(tmp_path, text, said):
    with pytest.raises(JobError, match=None) as error:
        Job.load(write(tmp_path, text))
    assert said in str(error.value)


def test_a_form_that_cannot_be_opened_is_refused(tmp_path):
    with pytest.raises(JobError) as error:
        Job.load(write(tmp_path, '[columns]\nid = "1-14"\n', form="nowhere.txt"))
    assert "cannot open the form file" in str(error.value)


def test_sheet_columns_take_a_job_path(tmp_path):
    path = write(tmp_path, 'rest = "other"\n[columns]\nid = "1-2"\n[questions]\nq = "3"\n')
    sheet = quil.Sheet(1, 0, "", "", form="A", result=b"0\x001" + b"A" * 11)
    assert sheet.columns(path) == {"id": "0\0", "q1": "1", "other": "A" * 11}
    with pytest.raises(JobError):
        quil.Sheet(1, 0, "", "", form="A", result=b"0\x001").columns(path)  # 3 of 14 fields
    assert quil.Sheet(1, 0, "", "", form="A", result=b"0\x001").columns() == {
        "field1": "0", "field2": "\0", "field3": "1"}
