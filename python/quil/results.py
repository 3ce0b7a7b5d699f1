"""Results in the reading station's JSON Lines: the files ``quil score`` and ``quil report`` read.

A script that reads sheets with the package hands them on to the one scoring of the ``quil``
program::

    with quil.results.JsonlWriter("results.jsonl", job="exam.job.toml") as out:
        with reader.feeding():
            for sheet in reader.sheets():
                out.write(sheet)
    # quil score exam.job.toml results.jsonl --csv scores.csv

Each line is the record ``quil read --jsonl`` writes for the sheet: sheet, time, form, ok, code,
message, result, and for a sheet with a result its columns, fields and raster; besides them the
job, the SHA-256 of the form file and the field count.
"""

from __future__ import annotations

import hashlib
import json
import math
import os
from pathlib import Path
from typing import Any, Dict, List, Optional, Union

from .job import Job
from .reader import Field, Sheet, _utc_text

PathLike = Union[str, "os.PathLike[str]"]
# The last line of a file to continue is looked for in at most this many bytes from its end.
_TAIL = 1 << 20
# Private-use characters that stand for field numbers while the job names the columns.
_MARKER = 0xF0000


def _json_string(data: bytes, as_bytes: bool) -> str:
    """A JSON string as the station writes it: quotes and backslashes escaped, control bytes
    (and with `as_bytes` every byte from 0x80) as \\u00HH; other text passes as UTF-8."""
    out = ['"']
    for byte in data:
        if byte in (0x22, 0x5C):
            out.append("\\" + chr(byte))
        elif byte < 0x20 or byte == 0x7F or (as_bytes and byte >= 0x80):
            out.append("\\u00%02X" % byte)
        else:
            out.append(chr(byte))
    text = "".join(out) + '"'
    return text if as_bytes else text.encode("latin-1").decode("utf-8", "replace")


def _text(value: str) -> str:
    return _json_string(value.encode("utf-8"), False)


def _bytes(value: Union[str, bytes]) -> str:
    data = value if isinstance(value, bytes) else value.encode("latin-1")
    return _json_string(data, True)


def _number(value: Optional[float]) -> str:
    """A JSON number as the station writes it (6 significant digits); null when not finite."""
    if value is None or not math.isfinite(value):
        return "null"
    return "%.6g" % value


def _bool(value: bool) -> str:
    return "true" if value else "false"


def _field_json(field: Field, column: str) -> str:
    options = ",".join(
        '{"row":%d,"column":%d,"label":%s,"intensity":%d,"marked":%s,"bound":%s}'
        % (o.row, o.column, _bytes(o.label), o.intensity, _bool(o.marked), _number(o.bound))
        for o in field.options
    )
    return (
        '{"number":%d,"column":%s,"kind":%s,"char":%s,"verdict":"%s","margin":%s,"faint":%s,'
        '"bound":%s,"options":[%s]}'
        % (
            field.number,
            _text(column),
            _bytes(field.kind),
            _bytes(field.character),
            field.verdict,
            _number(field.margin),
            _bool(field.faint),
            _number(field.bound),
            options,
        )
    )


def _raster_json(raster: List[List[int]]) -> str:
    cells = "".join("%x" % (value & 0x0F) for row in raster for value in row)
    return '{"rows":%d,"columns":%d,"cells":"%s"}' % (len(raster), len(raster[0]) if raster else 0, cells)


def column_of_fields(job: Optional[Job], letter: str, count: int) -> Dict[int, str]:
    """The column that holds each field (from 1) of a sheet of form `letter` with `count` fields."""
    if job is None:
        return {number: f"field{number}" for number in range(1, count + 1)}
    markers = [chr(_MARKER + number) for number in range(1, count + 1)]
    owner: Dict[int, str] = {}
    for name, value in job.columns(letter, markers).items():
        for character in value:
            owner.setdefault(ord(character) - _MARKER, name)
    return owner


def record(
    sheet: Sheet,
    job: Optional[Job] = None,
    *,
    number: Optional[int] = None,
    provenance: Optional[Dict[str, Any]] = None,
) -> str:
    """The JSON Lines record of `sheet`, without the line end. `number` replaces its number."""
    has_result = bool(sheet.result)
    parts = [
        '"sheet":%d' % (sheet.number if number is None else number),
        '"time":' + _text(_utc_text(sheet.time)),
        '"form":' + _bytes(sheet.form if has_result else ""),
        '"ok":' + _bool(sheet.ok),
        '"code":%d' % sheet.code,
        '"message":' + _text(sheet.message if not sheet.ok else ""),
        '"result":' + _bytes(sheet.result),
    ]
    for key, value in (provenance or {}).items():
        parts.append(_text(key) + ":" + (_text(value) if isinstance(value, str) else json.dumps(value)))
    if has_result:
        columns = sheet.columns(job)
        if columns:
            parts.append(
                '"columns":{' + ",".join(_text(k) + ":" + _bytes(v) for k, v in columns.items()) + "}"
            )
            codes = sheet.answer_sets(job) if job is not None else {}
            if codes:
                parts.append('"codes":{' + ",".join(_text(k) + ":" + _bytes(c) for k, (_s, c) in codes.items()) + "}")
            fields = sheet.fields
            if fields:
                owner = column_of_fields(job, sheet.form, len(sheet.result))
                parts.append('"fields":[' + ",".join(_field_json(f, owner.get(f.number, "")) for f in fields) + "]")
            if sheet.raster:
                parts.append('"raster":' + _raster_json(sheet.raster))
    return "{" + ",".join(parts) + "}"


def _last_sheet(path: Path) -> int:
    """The sheet number of the last record of a JSON Lines file; 0 for an empty one."""
    with open(path, "rb") as stream:
        stream.seek(0, os.SEEK_END)
        size = stream.tell()
        stream.seek(max(0, size - _TAIL))
        lines = [line for line in stream.read().splitlines() if line.strip()]
    if not lines:
        return 0
    try:
        return int(json.loads(lines[-1])["sheet"])
    except (ValueError, KeyError, TypeError) as error:
        raise ValueError(f"{path}: its last line is no sheet record, so it cannot be continued") from error


def form_sha256(path: PathLike) -> str:
    """The SHA-256 of a form file's bytes, in hex, as the records name their form."""
    digest = hashlib.sha256()
    with open(os.fsdecode(path), "rb") as stream:
        for block in iter(lambda: stream.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


class JsonlWriter:
    """Writes sheets to a JSON Lines file as ``quil read --jsonl`` does.

    ``job`` (a ``quil.Job`` or a job file's path) names the columns, as for ``Sheet.columns``;
    ``form`` is the form file the sheets were read with (default: the job's). An existing file
    is refused unless ``append`` (the sheets are numbered on after its last one, as
    ``quil read --append`` does) or ``force`` (it is replaced). Each record is flushed as it is
    written, so a crash loses at most the sheet in hand.
    """

    def __init__(
        self,
        path: PathLike,
        job: Union[None, Job, PathLike] = None,
        *,
        form: Optional[PathLike] = None,
        append: bool = False,
        force: bool = False,
    ) -> None:
        if append and force:
            raise ValueError("give append or force, not both")
        self.path = Path(os.fsdecode(path))
        self.job: Optional[Job] = None
        self.provenance: Dict[str, Any] = {}
        if job is not None:
            self.job = job if isinstance(job, Job) else Job.load(job)
            self.provenance["job"] = self.job.name
        form_path = form if form is not None else getattr(self.job, "form", None)
        if form_path is not None:
            self.provenance["form_sha256"] = form_sha256(form_path)
        self.offset = 0
        exists = self.path.exists()
        if exists and not (append or force):
            raise FileExistsError(
                f"{self.path}: the file exists; give append=True to continue it or force=True to replace it"
            )
        if exists and append:
            self.offset = _last_sheet(self.path)
        self._stream = open(self.path, "ab" if append else "wb")
        self.written = 0

    def write(self, sheet: Sheet) -> None:
        """Writes one sheet's record and flushes it."""
        if self._stream.closed:
            raise ValueError("the writer is closed")
        fields = {"field_count": len(sheet.result)}
        line = record(sheet, self.job, number=sheet.number + self.offset, provenance={**self.provenance, **fields})
        self._stream.write(line.encode("utf-8") + b"\n")
        self._stream.flush()
        self.written += 1

    def close(self) -> None:
        if not self._stream.closed:
            self._stream.close()

    def __enter__(self) -> "JsonlWriter":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
