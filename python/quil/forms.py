"""The form linter: checks a form file without a reader."""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import List, Union

from . import _lib
from . import _structs as S


@dataclass(frozen=True)
class Finding:
    """One thing the linter found in a form file."""

    severity: str  # "warning" (the form loads) or "refusal" (the library refuses the form)
    code: int  # the library's error code of a refusal; 0 for a warning
    line_number: int  # from 1; 0 when it is about the file or a form as a whole
    column: int  # from 1; 0 when it is about the whole line
    form: str  # the form letter it concerns, or ""
    message: str
    line: str

    def __str__(self) -> str:
        where = f"{self.line_number}" + (f":{self.column}" if self.column else "")
        return f"{where}: {self.severity}: {self.message}"


def _decode(value: bytes) -> str:
    return value.decode("utf-8", "replace")


def check_form(path: Union[str, "os.PathLike[str]"]) -> List[Finding]:
    """The findings of the form file at ``path``; an empty list for a clean file.

    Needs no reader and leaves the forms loaded into the reader alone. A file that cannot be
    opened is reported as a finding, as the library reports it.
    """
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("the form file's path must not contain a zero byte")
    lib = _lib.library()
    findings: List[Finding] = []
    with _lib.lock:
        count = lib.quil_check_form(encoded)
        if count < 0:
            raise ValueError(f"cannot check {os.fsdecode(path)} (library result {count})")
        item = S.sized(S.QuilFinding)
        for index in range(min(count, S.MAX_FINDINGS)):
            if lib.quil_check_finding(index, ctypes.byref(item)) != 0:
                break
            findings.append(
                Finding(
                    "refusal" if item.severity == S.FINDING_REFUSAL else "warning",
                    item.code,
                    item.lineNumber,
                    item.column,
                    item.form.decode("latin-1") if item.form not in (b"", b"\0") else "",
                    _decode(item.message),
                    _decode(item.line),
                )
            )
    return findings
