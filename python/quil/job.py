"""Job files: which fields of a sheet make which columns.

A job file (docs/jobs.md) is read and checked by the ``quil`` program itself: this module runs
``quil check --json JOB`` and takes the forms, columns and key it prints. There is one reader of
the format, so a job the program refuses is refused here with the same words, and the columns
are the ones ``quil read`` writes.

The program is looked for, in this order: the ``program`` argument, the environment variable
``QUIL_PROGRAM``, then ``quil`` on ``PATH``.
"""

from __future__ import annotations

import json
import os
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

from .sim import locate

PathLike = Union[str, "os.PathLike[str]"]
ENV_PROGRAM = "QUIL_PROGRAM"
PROGRAM = "quil"
CHECK_TIMEOUT = 60.0  # seconds: checking a job reads two small files
MAX_OUTPUT = 64 << 20  # bytes of the program's answer


class JobError(ValueError):
    """A job file that cannot be read or that does not fit a sheet."""


def find_program(program: Optional[PathLike] = None) -> str:
    """The path of the quil program."""
    found = locate(program, ENV_PROGRAM, PROGRAM)
    if found:
        return found
    raise JobError(f"cannot find {PROGRAM}: set {ENV_PROGRAM} to its path or put it on PATH")


@dataclass
class Form:
    """One form of the job's form file: its field count and its columns (name, field numbers)."""

    letter: str
    field_count: int
    columns: List[Tuple[str, List[int]]] = field(default_factory=list)


@dataclass
class PrintLayout:
    """The job's [print] section: how the form is laid out on paper (mm; 0 leaves a pitch to
    the layout's fit)."""

    title: str = ""
    paper: str = "A4"
    row_pitch: float = 0.0
    column_pitch: float = 0.0
    margin: float = 8.0
    id: str = ""  # printed as a QR code; quil.scan reads it back into the column sheet_id


@dataclass
class Job:
    """A job file as the quil program checked it. ``form`` is the form file's path."""

    path: Path
    name: str
    form: Path
    form_sha256: str
    forms: Dict[str, Form]
    questions: List[Tuple[str, float]]  # the keyed questions and their points, in key order
    print_layout: PrintLayout = field(default_factory=PrintLayout)

    @classmethod
    def load(cls, path: PathLike, program: Optional[PathLike] = None) -> "Job":
        """Reads and checks a job file; JobError with the program's findings when it is refused."""
        job_path = Path(path)
        try:
            done = subprocess.run(
                [find_program(program), "check", "--json", os.fspath(job_path)],
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                timeout=CHECK_TIMEOUT,
                check=False,
            )
        except (OSError, subprocess.TimeoutExpired) as error:
            raise JobError(f"{job_path}: quil check did not run: {error}") from error
        if len(done.stdout) > MAX_OUTPUT:
            raise JobError(f"{job_path}: quil check answered more than {MAX_OUTPUT} bytes")
        try:
            data = json.loads(done.stdout.decode("utf-8", "replace"))
        except ValueError:
            said = done.stderr.decode("utf-8", "replace").strip()
            raise JobError(said or f"{job_path}: quil check gave no answer") from None
        if done.returncode != 0 or data.get("problems"):
            raise JobError("\n".join(data.get("problems") or [f"{job_path}: refused"]))
        return cls.from_check(data, job_path)

    @classmethod
    def from_check(cls, data: Dict[str, Any], path: Path) -> "Job":
        """A job from the answer of ``quil check --json``."""
        forms = {
            f["letter"]: Form(
                f["letter"], int(f["field_count"]), [(c["name"], list(c["fields"])) for c in f["columns"]]
            )
            for f in data.get("forms", [])
        }
        questions = [(q["column"], float(q["points"])) for q in data.get("questions", [])]
        p = data.get("print") or {}
        layout = PrintLayout(
            str(p.get("title", "")),
            str(p.get("paper", "A4")),
            float(p.get("row_pitch", 0)),
            float(p.get("column_pitch", 0)),
            float(p.get("margin", 8)),
            str(p.get("id", "")),
        )
        return cls(path, data["job"], Path(data["form"]), data["form_sha256"], forms, questions, layout)

    def columns(self, letter: str, characters: Sequence[str]) -> Dict[str, str]:
        """The columns of a sheet of form ``letter`` whose field characters are ``characters``."""
        form = self.forms.get(letter)
        if form is None:
            raise JobError(f"{self.path}: the form file has no form {letter!r}")
        if len(characters) != form.field_count:
            raise JobError(
                f"{self.path}: a sheet of form {letter} has {form.field_count} fields, not {len(characters)}"
            )
        return {name: "".join(characters[f - 1] for f in fields) for name, fields in form.columns}


def plain_columns(characters: Sequence[str]) -> Dict[str, str]:
    """The columns without a job: field1 .. fieldN."""
    return {f"field{number}": c for number, c in enumerate(characters, start=1)}
