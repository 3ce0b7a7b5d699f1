import pytest

import quil
from quil.job import Job, JobError

CHARACTERS = list("0012AB.C")


@pytest.mark.parametrize("text,letter,columns", [
    ('[columns]\nid = "1-4"\n[questions]\nq = "5-8"\n', "A",
     {"id": "0012", "q1": "A", "q2": "B", "q3": ".", "q4": "C"}),
    ('rest = "other"\n[columns]\nid = "2"\n', "A", {"id": "0", "other": "012AB.C"}),
    ('[columns]\nall = "1-8"\n[forms.B.columns]\nhead = "1-2"\n[forms.B.questions]\nq = "3-8"\n'
     '[scoring]\nkey = "x"\n', "B",
     {"head": "00", "q1": "1", "q2": "2", "q3": "A", "q4": "B", "q5": ".", "q6": "C"}),
])
def test_columns_by_job(tmp_path, text, letter, columns):
    path = tmp_path / "exam.job.toml"
    path.write_text('form = "exam.txt"\n' + text)
    job = Job.load(path)
    assert job.form == tmp_path / "exam.txt"
    assert job.columns(letter, CHARACTERS) == columns
    assert list(job.columns(letter, CHARACTERS)) == list(columns)  # in the job's order


@pytest.mark.parametrize("text", [
    '[columns]\nid = "1-4"\n',  # fields 5-8 named by nothing, and no rest
    '[columns]\nid = "1-9"\n',  # beyond the sheet
    '[columns]\nid = "4-2"\n',
    '[columns]\nid = 3\n',
    '[columns\n',
])
def test_bad_jobs(tmp_path, text):
    path = tmp_path / "bad.job.toml"
    path.write_text(text)
    with pytest.raises(JobError):
        Job.load(path).columns("A", CHARACTERS)


def test_sheet_columns_take_a_job_path(tmp_path):
    path = tmp_path / "exam.job.toml"
    path.write_text('[columns]\nid = "1-2"\n[questions]\nq = "3"\n')
    sheet = quil.Sheet(1, 0, "", "", form="A", result=b"0\x001")
    assert sheet.columns(path) == {"id": "0\0", "q1": "1"}
    assert sheet.columns() == {"field1": "0", "field2": "\0", "field3": "1"}
