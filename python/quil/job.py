"""Job files: which fields of a sheet make which columns.

A job file is TOML::

    form = "../forms/exam.txt"      # relative to the job file
    rest = "other"                  # optional: one column joining every field no name covers
    [columns]                       # one column each: the fields' characters joined
    student = "1-10"
    [questions]                     # one column per field: q1 .. q50
    q = "13-62"
    [forms.B.columns]               # optional, per form letter: replaces [columns] for form B
    [forms.B.questions]             # likewise for [questions]

Ranges are field numbers from 1, "N" or "N-M". Tables this module does not know are ignored.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

try:
    import tomllib as _toml
except ImportError:  # Python before 3.11
    try:
        import tomli as _toml  # type: ignore[no-redef]
    except ImportError:
        _toml = None  # type: ignore[assignment]

# A job names ranges of fields; no form has more characters than the result text holds.
MAX_FIELD = 8192
_RANGE = re.compile(r"^\s*(\d{1,5})\s*(?:-\s*(\d{1,5})\s*)?$")


class JobError(ValueError):
    """A job file that cannot be read or that does not fit a sheet."""


def parse_range(text: Any, where: str) -> Tuple[int, int]:
    """The field numbers (first, last) of a range "N" or "N-M"."""
    if not isinstance(text, str):
        raise JobError(f"{where}: a range is a string such as \"1-10\", not {text!r}")
    match = _RANGE.match(text)
    if not match:
        raise JobError(f"{where}: {text!r} is not a range \"N\" or \"N-M\"")
    first = int(match.group(1))
    last = int(match.group(2) or first)
    if first < 1 or last < first or last > MAX_FIELD:
        raise JobError(f"{where}: {text!r} is not a range of field numbers 1 to {MAX_FIELD}")
    return first, last


@dataclass
class Layout:
    """The columns of one form: named runs, then question runs."""

    columns: List[Tuple[str, int, int]] = field(default_factory=list)
    questions: List[Tuple[str, int, int]] = field(default_factory=list)


def _runs(table: Any, where: str) -> List[Tuple[str, int, int]]:
    if table is None:
        return []
    if not isinstance(table, Mapping):
        raise JobError(f"{where} must be a table")
    return [(str(name), *parse_range(value, f"{where}.{name}")) for name, value in table.items()]


@dataclass
class Job:
    """A parsed job file. ``form`` is the form file's path, already made absolute."""

    path: Optional[Path]
    form: Optional[Path]
    rest: Optional[str]
    layout: Layout
    forms: Dict[str, Layout]

    @classmethod
    def load(cls, path: Union[str, os.PathLike]) -> "Job":
        """Reads a job file."""
        if _toml is None:
            raise JobError("reading job files needs Python 3.11 (tomllib) or the tomli package")
        job_path = Path(path)
        try:
            with open(job_path, "rb") as stream:
                data = _toml.load(stream)
        except OSError as error:
            raise JobError(f"{job_path}: {error.strerror or error}") from error
        except _toml.TOMLDecodeError as error:
            raise JobError(f"{job_path}: {error}") from error
        return cls.from_dict(data, job_path)

    @classmethod
    def from_dict(cls, data: Mapping[str, Any], path: Optional[Path] = None) -> "Job":
        """A job from the tables of a job file already parsed."""
        form = data.get("form")
        if form is not None and not isinstance(form, str):
            raise JobError("form must be a string: the form file's path")
        rest = data.get("rest")
        if rest is not None and not isinstance(rest, str):
            raise JobError("rest must be a string: the name of its column")
        base = path.parent if path else Path(".")
        layout = Layout(_runs(data.get("columns"), "columns"), _runs(data.get("questions"), "questions"))
        forms: Dict[str, Layout] = {}
        per_form = data.get("forms", {})
        if not isinstance(per_form, Mapping):
            raise JobError("forms must be a table of form letters")
        for letter, tables in per_form.items():
            if not isinstance(tables, Mapping):
                raise JobError(f"forms.{letter} must be a table")
            own = Layout(
                _runs(tables["columns"], f"forms.{letter}.columns") if "columns" in tables else layout.columns,
                _runs(tables["questions"], f"forms.{letter}.questions") if "questions" in tables else layout.questions,
            )
            forms[str(letter)] = own
        return cls(path, (base / form) if form else None, rest, layout, forms)

    def layout_for(self, letter: str) -> Layout:
        return self.forms.get(letter, self.layout)

    def columns(self, letter: str, characters: Sequence[str]) -> Dict[str, str]:
        """The columns of a sheet of form ``letter`` whose field characters are ``characters``."""
        layout = self.layout_for(letter)
        count = len(characters)
        covered = [False] * count
        out: Dict[str, str] = {}

        def take(name: str, first: int, last: int, where: str) -> str:
            if last > count:
                raise JobError(
                    f"{where} {name} names field {last}, but a sheet of form {letter} has {count}"
                )
            for number in range(first, last + 1):
                covered[number - 1] = True
            return "".join(characters[first - 1 : last])

        for name, first, last in layout.columns:
            out[name] = take(name, first, last, "column")
        for prefix, first, last in layout.questions:
            for index, number in enumerate(range(first, last + 1), start=1):
                out[f"{prefix}{index}"] = take(prefix, number, number, "questions")
        missing = [str(number + 1) for number, seen in enumerate(covered) if not seen]
        if self.rest is not None:
            out[self.rest] = "".join(c for c, seen in zip(characters, covered) if not seen)
        elif missing:
            shown = ", ".join(missing[:10]) + (" ..." if len(missing) > 10 else "")
            raise JobError(f"form {letter}: no column names field(s) {shown} and the job has no rest")
        return out


def plain_columns(characters: Sequence[str]) -> Dict[str, str]:
    """The columns without a job: field1 .. fieldN."""
    return {f"field{number}": c for number, c in enumerate(characters, start=1)}
