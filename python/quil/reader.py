"""The reader: connection, forms, motor, identity and sheets."""

from __future__ import annotations

import contextlib
import ctypes
import datetime
import glob
import math
import os
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from . import _lib
from . import _structs as S
from .errors import FormError, NoReader, QuilError, ReaderBusy, message
from .forms import Finding, check_form
from .job import Job, plain_columns

PathLike = Union[str, "os.PathLike[str]"]

# Library constants the 31 exports fix.
NO_SHEET = 16  # "No sheet!": the feeder is empty
COMMUNICATION = 8  # "Communication error!"
NO_FORMAT = 1  # "No format!"
TEST_LINE = 5  # the sheet was matched but failed its test lines; its text is still there
RESULT_BUFFER = 8192 + 3
SERIAL_BUFFER = 17
REPLY_BUFFER = 2048
FIRMWARE_COMMAND = 23
FIRMWARE_BUFFER = 8
# Codes after which the sheet's raster was decoded (the read got past the CRC check).
_RASTER_CODES = (0, 4, 5, 7)
_VERDICTS = {S.FIELD_BLANK: "blank", S.FIELD_SINGLE: "single", S.FIELD_MULTIPLE: "multiple"}
SERIAL_PORTS = "QUIL_SERIAL_PORTS"
# How often sheets(timeout=...) asks an empty feeder for a sheet again, in seconds.
FEEDER_POLL = 0.5
# The status column of the station's CSV: a sheet read well, or one to feed again.
STATUS_OK = "ok"
STATUS_REFEED = "refeed"
# The column of a scanned sheet's ID (the job's [print] id), as quil scan names it.
SHEET_ID = "sheet_id"
# The serial device families the library's search tries, in its order.
_FAMILIES = ("ttyUSB", "ttyACM", "ttyS")


def ports() -> List[str]:
    """The serial ports the library's search would try, in its order.

    ``QUIL_SERIAL_PORTS`` when it is set (its names, in order); otherwise the serial devices
    that exist: ``/dev/ttyUSB*``, ``/dev/ttyACM*``, then ``/dev/ttyS*``, each family by number
    (the library also leaves out the system console and UART placeholders, and tries the first
    FTDI USB device last). On Windows the COM ports 1 to 256.
    """
    named = os.environ.get(SERIAL_PORTS)
    if named is not None:
        return [name for name in named.split(os.pathsep) if name]
    if sys.platform == "win32":
        return [f"COM{n}" for n in range(1, 257)]
    found: List[str] = []
    for family in _FAMILIES:
        numbered = []
        for path in glob.glob(f"/dev/{family}*"):
            digits = path[len(f"/dev/{family}") :]
            if digits.isdigit() and len(digits) <= 6:
                numbered.append((int(digits), path))
        found += [path for _, path in sorted(numbered)]
    return found


def _byte(value: bytes) -> str:
    """A result character as text: its code point is the byte (0 stays "\\0")."""
    return value.decode("latin-1")


def _text(value: bytes) -> str:
    """Text the library passes through from a file (UTF-8 or the Chinese code page)."""
    for encoding in ("utf-8", "gbk"):
        try:
            return value.decode(encoding)
        except UnicodeDecodeError:
            pass
    return value.decode("latin-1")


def _encode(value: Union[str, bytes, "os.PathLike[str]"], what: str) -> bytes:
    data = value if isinstance(value, bytes) else os.fsencode(value)
    if b"\0" in data:
        raise ValueError(f"{what} must not contain a zero byte")
    return data


@dataclass(frozen=True)
class Option:
    """One option cell of a field as the grading saw it."""

    row: int
    column: int
    intensity: int  # 0..15, higher is darker; -1 outside the image
    label: str  # " " for a blank label
    marked: bool
    member: int  # the member of a joined field it belongs to; 0 in a block
    bound: float  # the intensity it had to reach to count as marked


@dataclass(frozen=True)
class Field:
    """One field of a sheet: its character and how it was graded."""

    number: int  # from 1: the position of its character after the result prefix
    entry: int  # its F line in the form's field table, from 0
    kind: str  # S, M, B, s, m or b
    character: str  # its result character; may be "\\0"
    verdict: str  # "blank", "single" or "multiple"
    faint: bool
    members: int
    margin: float  # math.inf when no option has a label
    options: List[Option]

    @property
    def bound(self) -> Optional[float]:
        """The bound of its first option (the first member's), None without options."""
        return self.options[0].bound if self.options else None


@dataclass
class Sheet:
    """One sheet the reader fed.

    ``ok`` is True when it was read and matched to a form whose test lines it passed. A failed
    sheet carries ``code`` and its ``message``; a sheet that matched a form but failed its test
    lines (code 5) still has its result. ``result`` holds the field characters as bytes (a field
    character can be the byte 0), ``text`` the same as a str whose code points are the bytes.
    """

    number: int
    code: int
    message: str
    message_zh: str
    form: str = ""
    status: int = 0
    result: bytes = b""
    time: Optional[datetime.datetime] = None  # when it was read, in UTC
    source: str = ""  # for a scanned page: its file, and "page N" of a file of several pages
    sheet_id: str = ""  # for a scanned page: the ID its QR code carries, when the job prints one
    _fields: Optional[List[Field]] = None
    _raster: Optional[List[List[int]]] = None
    _missing: Optional[str] = field(default=None, repr=False)

    @property
    def ok(self) -> bool:
        return self.code == 0

    @property
    def text(self) -> str:
        return _byte(self.result)

    @property
    def error(self) -> Optional[QuilError]:
        """The failure as an exception, None for a sheet read well."""
        return None if self.ok else QuilError(self.code, f"sheet {self.number}")

    def check(self) -> "Sheet":
        """Returns the sheet, or raises its QuilError when it failed."""
        error = self.error
        if error is not None:
            raise error
        return self

    @property
    def fields(self) -> List[Field]:
        """The field report: one Field per result character, empty without a result."""
        if self._fields is None and self._missing:
            raise _lib.MissingFunction(self._missing)
        return self._fields or []

    @property
    def raster(self) -> Optional[List[List[int]]]:
        """The sheet's intensities, rows of ints from row 1; None when no raster came."""
        if self._raster is None and self._missing and self.code in _RASTER_CODES:
            raise _lib.MissingFunction(self._missing)
        return self._raster

    def columns(self, job: Union[None, Job, PathLike] = None) -> Dict[str, str]:
        """The sheet's columns: by the job (a Job or a job file's path), else field1..fieldN.

        A sheet without a result (refused, or matched to no form) has every column of the job
        empty, as its row in the CSV of ``quil read``; without a job it has none. ``row()``
        gives the whole row with the status and the message.
        """
        characters = [_byte(bytes([b])) for b in self.result]
        if job is not None and not isinstance(job, Job):
            job = Job.load(job)
        # A scanned page of a job that prints an ID carries it last, as quil scan writes it.
        scanned_id = {SHEET_ID: self.sheet_id} if self.source and job is not None and job.print_layout.id else {}
        if not self.result:
            return {**{name: "" for name in _job_names(job)}, **scanned_id} if job is not None else {}
        if job is None:
            return plain_columns(characters)
        columns = job.columns(self.form, characters)
        for name, (shown, _code) in self.answer_sets(job).items():
            columns[name] = shown
        columns.update(scanned_id)
        return columns

    def answer_sets(self, job: Job) -> Dict[str, Tuple[str, str]]:
        """The multiple-answer questions of the sheet by the job: column name -> (the options
        as the station shows them, "A+C"; the field's own character, its combination code).
        A blank question keeps its character and is not listed."""
        form = job.forms.get(self.form) if self.result else None
        by_number = {f.number: f for f in self.fields}
        found: Dict[str, Tuple[str, str]] = {}
        for name, numbers in form.columns if form is not None else []:
            field = by_number.get(numbers[0]) if len(numbers) == 1 else None
            if field is None or field.kind not in ("M", "m") or field.verdict == "blank":
                continue
            labels = [o.label for o in field.options if o.marked and o.label.strip()]
            if labels:
                found[name] = ("+".join(labels), field.character)
        return found

    @property
    def status_text(self) -> str:
        """The status column of the CSV: "ok", or "refeed" for a sheet to feed again."""
        return STATUS_OK if self.ok else STATUS_REFEED

    def row(self, job: Union[None, Job, PathLike] = None) -> Dict[str, Any]:
        """The sheet's row as the CSV of ``quil read`` has it: sheet, time, form, status, code,
        message, then the columns (empty for a refused sheet). Never raises for a refused sheet.
        """
        out: Dict[str, Any] = {
            "sheet": self.number,
            "time": _utc_text(self.time),
            "form": self.form if self.result else "",
            "status": self.status_text,
            "code": self.code,
            "message": self.message,
        }
        out.update(self.columns(job))
        return out


def _utc_text(moment: Optional[datetime.datetime]) -> str:
    """A time as the station writes it: 2026-12-23T19:30:05Z; "" for none."""
    if moment is None:
        return ""
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _job_names(job: Job) -> List[str]:
    """Every column name the job gives some form: the names a refused sheet's row has empty."""
    return list(dict.fromkeys(name for form in job.forms.values() for name, _fields in form.columns))


@dataclass(frozen=True)
class Identity:
    serial: str
    firmware: str
    total: int


_open_reader: Optional["Reader"] = None


class Reader:
    """A connection to a reader, found by the library's search.

    ``port`` names the port (or ``ports`` several, tried in order) through the library's own
    ``QUIL_SERIAL_PORTS``; without either the search runs as the library does by itself
    (``quil.ports()`` lists what it tries). The library has one reader per process, so one
    Reader may be open at a time: a second raises ReaderBusy. Use it as a context manager: the
    port is closed when the block ends, whether or not it raised.
    """

    def __init__(self, port: Optional[PathLike] = None, *, ports: Optional[Sequence[PathLike]] = None) -> None:
        global _open_reader
        if port is not None and ports is not None:
            raise ValueError("give port or ports, not both")
        names = [port] if port is not None else list(ports) if ports is not None else None
        self._lib = _lib.library()
        self._closed = True
        self._sheets_read = 0
        self.port: Optional[str] = None  # the port (or ports) it was asked to try; None: the search
        # The form lines the reader holds, as loaded: the linter checks a refused line with them.
        self._form_text: List[bytes] = []
        with _lib.lock:
            if _open_reader is not None and not _open_reader.closed:
                raise ReaderBusy(_open_reader.port)
            self.handle = self._search(names)
            self.port = os.pathsep.join(os.fsdecode(n) for n in names) if names else None
            self._closed = False
            _open_reader = self

    def _search(self, names: Optional[List[PathLike]]) -> int:
        joined = None
        if names is not None:
            parts = [os.fsdecode(name) for name in names]
            for part in parts:
                if not part or os.pathsep in part or "\0" in part:
                    raise ValueError(f"not a port name: {part!r}")
            joined = os.pathsep.join(parts)
        saved = os.environ.get(SERIAL_PORTS)
        try:
            if joined is not None:
                os.environ[SERIAL_PORTS] = joined
            handle = self._lib.KQ_Installed(0)
        finally:
            if joined is not None:
                if saved is None:
                    os.environ.pop(SERIAL_PORTS, None)
                else:
                    os.environ[SERIAL_PORTS] = saved
        if handle == 0:
            raise NoReader(self._lib.KQ_GetLastError() or COMMUNICATION, joined or saved)
        return handle

    # ---- connection --------------------------------------------------------------------

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self) -> None:
        """Closes the port. Closing a closed reader does nothing."""
        global _open_reader
        with _lib.lock:
            if self._closed:
                return
            self._closed = True
            if _open_reader is self:
                _open_reader = None
            self._lib.KQ_Close()

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _call(self, name: str, *arguments: object) -> object:
        if self._closed:
            raise ValueError("the reader is closed")
        return getattr(self._lib, name)(*arguments)

    def _fail(self, operation: str) -> QuilError:
        return QuilError(self._lib.KQ_GetLastError(), operation)

    @property
    def last_error(self) -> int:
        """The library's last error code (0: none)."""
        with _lib.lock:
            return self._lib.KQ_GetLastError()

    # ---- identity and motor ------------------------------------------------------------

    def identity(self) -> Identity:
        """Serial text, firmware version and total counter."""
        with _lib.lock:
            buffer = ctypes.create_string_buffer(SERIAL_BUFFER)
            if self._call("KQ_GetSerial", buffer) < 0:
                raise self._fail("serial number")
            serial = _text(buffer.value)
            version = ctypes.create_string_buffer(FIRMWARE_BUFFER)
            if self._call("KQ_SysCmd", FIRMWARE_COMMAND, version) != 1:
                raise self._fail("firmware version")
            # The firmware exchange left the code at 0: a total of 0 with a code is a failure.
            total = self._call("KQ_ReadTotal")
            if total == 0 and self._lib.KQ_GetLastError() != 0:
                raise self._fail("total counter")
            return Identity(serial, version.value.decode("ascii", "replace"), int(total) & 0xFFFFFFFF)

    @property
    def serial(self) -> str:
        return self.identity().serial

    def start_motor(self) -> None:
        self._no_result("KQ_StartMotor", "start motor")

    def stop_motor(self) -> None:
        self._no_result("KQ_StopMotor", "stop motor")

    @contextlib.contextmanager
    def feeding(self) -> Iterator["Reader"]:
        """Starts the motor for the block and stops it when the block ends, also when it raises::

            with reader.feeding():
                for sheet in reader.sheets():
                    ...

        A failure to stop after the block raised does not hide the block's own exception.
        """
        self.start_motor()
        try:
            yield self
        except BaseException:
            with contextlib.suppress(QuilError, ValueError):
                self.stop_motor()
            raise
        self.stop_motor()

    def pass_sheet(self) -> None:
        """Sends one sheet through unread."""
        with _lib.lock:
            if not self._call("KQ_PassSheet"):
                raise self._fail("pass sheet")

    def is_reading(self) -> int:
        with _lib.lock:
            state = self._call("KQ_IsReading")
            if state < 0:
                raise self._fail("reading state")
            return int(state)

    def stop_read(self) -> None:
        with _lib.lock:
            self._call("KQ_StopRead")

    def _no_result(self, name: str, operation: str) -> None:
        # The motor commands have no result and leave the code as it was when they succeed; a
        # failed exchange sets 8. A code that already was 8 cannot tell, and is not taken for one.
        with _lib.lock:
            before = self._lib.KQ_GetLastError()
            self._call(name)
            if before != COMMUNICATION and self._lib.KQ_GetLastError() == COMMUNICATION:
                raise self._fail(operation)

    # ---- forms ---------------------------------------------------------------------------

    def load_form(self, path: PathLike, option: str = "", *, replace: bool = True) -> None:
        """Loads a form file into the reader; raises FormError when it does not load.

        With ``replace`` (the default) the forms loaded before are cleared first, so the reader
        holds the file's forms alone; without it the file's lines continue the forms held, as
        the library's own load does. A file that cannot be opened raises FileNotFoundError (or
        another OSError) naming the path, before the reader is touched.
        """
        encoded = _encode(path, "the form file's path")
        option_bytes = _encode(option, "the option text")
        with open(os.fsdecode(path), "rb") as stream:
            text = stream.read(_MAX_FORM_FILE + 1)
        with _lib.lock:
            if replace:
                self._call("KQ_Clear")
                self._form_text = []
            if self._call("KQ_LoadForm", encoded, option_bytes) == -1:
                raise self._form_error(os.fsdecode(path))
            self._form_text += text.splitlines() if len(text) <= _MAX_FORM_FILE else []

    def _form_error(self, path: str) -> FormError:
        code = self._lib.KQ_GetLastError()
        if self._lib.has("quil_load_report_get"):
            report = S.sized(S.QuilLoadReport)
            if self._lib.quil_load_report_get(ctypes.byref(report)) == 0:
                number = report.lineNumber if report.lineNumber > 0 else 0
                return FormError(report.code or code, path, number, _text(report.line) if number else "")
        return FormError(code, path)

    def add_form_line(self, line: Union[str, bytes]) -> None:
        """Adds one form line, validates side A and downloads it; raises FormError if refused.

        The error carries the linter's finding for the line (``finding``, ``column`` and a
        message that says what to write) when the linter has one.
        """
        data = _encode(line.encode("utf-8") if isinstance(line, str) else line, "a form line")
        with _lib.lock:
            before = self._lib.KQ_GetLastError()
            if not self._call("KQ_AddFormLine", data):
                # A line that is not a form line, or that the form set refuses, leaves the
                # code as it was: the error then carries code 0.
                after = self._lib.KQ_GetLastError()
                finding = self._finding_for(data)
                raise FormError(after if after != before else 0, "form line", 0, _text(data), finding)
            self._form_text.append(data)

    def _finding_for(self, line: bytes) -> Optional[Finding]:
        """What the linter says of `line` after the lines the reader holds, or of it alone."""
        if not self._lib.has("quil_check_form"):
            return None
        for context in (self._form_text, []):
            with tempfile.TemporaryDirectory(prefix="quil-line-") as directory:
                path = os.path.join(directory, "form.txt")
                with open(path, "wb") as stream:
                    stream.write(b"\n".join(list(context) + [line]) + b"\n")
                number = len(context) + 1
                found = [f for f in check_form(path) if f.line_number == number]
            found.sort(key=lambda f: f.severity != "refusal")
            if found:
                return found[0]
        return None

    def clear(self) -> None:
        """Clears every form (when the reader acknowledges the clear)."""
        with _lib.lock:
            self._call("KQ_Clear")
            self._form_text = []

    # ---- sheets --------------------------------------------------------------------------

    def read(self) -> Sheet:
        """Reads one sheet. A failed sheet comes back with ok False, it does not raise."""
        with _lib.lock:
            outcome = self._call("KQ_Read")
            code = 0 if outcome == 0 else self._lib.KQ_GetLastError()
            self._sheets_read += 1
            if code == 0:
                sheet = Sheet(self._sheets_read, 0, "", "")
            else:
                sheet = Sheet(self._sheets_read, code, message(code, "en"), message(code, "zh"))
            sheet.time = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
            if code in (0, TEST_LINE):
                self._take_result(sheet)
            self._take_report(sheet)
            return sheet

    def sheets(self, limit: Optional[int] = None, *, timeout: Optional[float] = None) -> Iterator[Sheet]:
        """Reads sheets until the feeder is empty ("No sheet!") or ``limit`` sheets came.

        With ``timeout`` (seconds) an empty feeder is asked again every half second, and the
        reading ends only when no sheet came for that long: time for the operator to put the
        next stack in. Each read itself is bounded by the library's own time-outs.

        Failed sheets (a double page, a blocked sheet, a CRC error, no matching form) are
        yielded with ok False and the reading goes on. A failure that concerns no sheet raises
        QuilError: a communication failure (8, the reader is gone) or no form loaded (1).
        """
        if timeout is not None and not (timeout >= 0 and math.isfinite(timeout)):
            raise ValueError(f"timeout must be a number of seconds from 0, not {timeout!r}")
        count = 0
        deadline = time.monotonic() + (timeout or 0)
        while limit is None or count < limit:
            sheet = self.read()
            if sheet.code == NO_SHEET:
                self._sheets_read -= 1
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                time.sleep(min(FEEDER_POLL, left))
                continue
            if sheet.code in (COMMUNICATION, NO_FORMAT):
                raise QuilError(sheet.code, f"sheet {sheet.number}")
            count += 1
            yield sheet
            deadline = time.monotonic() + (timeout or 0)

    def _take_result(self, sheet: Sheet) -> None:
        take_result(self._lib, sheet)

    def _take_report(self, sheet: Sheet) -> None:
        take_report(self._lib, sheet)

    # ---- command strings -----------------------------------------------------------------

    def command(self, text: Union[str, bytes]) -> "tuple[int, bytes]":
        """One command string through OmrS and its reply through OmrG: (result, reply)."""
        data = _encode(text.encode("latin-1") if isinstance(text, str) else text, "a command")
        # OmrS may write its reply (up to a 16-bit status as "%02d") over the command.
        command = ctypes.create_string_buffer(data, len(data) + 16)
        reply = ctypes.create_string_buffer(REPLY_BUFFER)
        with _lib.lock:
            result = self._call("OmrS", command)
            self._lib.OmrG(reply)
        return int(result), reply.value


def take_result(lib: Any, sheet: Sheet) -> None:
    """The last sheet's form, status and result characters, from the library."""
    buffer = ctypes.create_string_buffer(RESULT_BUFFER)
    length = lib.KQ_GetResult(buffer, 3)
    if length < 2:
        return
    raw = buffer.raw[: min(length, RESULT_BUFFER - 1)]
    sheet.form = _byte(raw[:1])
    sheet.status = raw[1]
    sheet.result = raw[2:]


def take_report(lib: Any, sheet: Sheet) -> None:
    """The last sheet's raster and field report, from the library."""
    for name in ("quil_field_report", "quil_raster", "quil_sheet_info"):
        if not lib.has(name):
            sheet._missing = name
            return
    if sheet.code in _RASTER_CODES:
        rows, columns = ctypes.c_int(0), ctypes.c_int(0)
        size = lib.quil_raster(None, 0, ctypes.byref(rows), ctypes.byref(columns))
        if size > 0 and rows.value > 0 and columns.value > 0 and size == rows.value * columns.value:
            cells = (ctypes.c_uint8 * size)()
            lib.quil_raster(cells, size, None, None)
            data = bytes(cells)
            width = columns.value
            sheet._raster = [list(data[r * width : (r + 1) * width]) for r in range(rows.value)]
    sheet._fields = []
    if sheet.code not in (0, TEST_LINE):
        return
    info = S.sized(S.QuilSheet)
    if lib.quil_sheet_info(ctypes.byref(info)) != 0:
        return
    report = S.sized(S.QuilField)
    for number in range(1, max(0, info.fields) + 1):
        if lib.quil_field_report(number, ctypes.byref(report)) != 0:
            break
        sheet._fields.append(_field(report))


# A form file is read whole to keep its lines for the linter; beyond this it is not kept.
_MAX_FORM_FILE = 1 << 20


def _field(report: S.QuilField) -> Field:
    count = max(0, min(report.optionCount, S.MAX_OPTIONS))
    options = [
        Option(
            o.row,
            o.column,
            o.intensity,
            _byte(o.label or b" "),
            bool(o.marked),
            o.member,
            o.bound,
        )
        for o in report.options[:count]
    ]
    return Field(
        report.number,
        report.entry,
        _byte(report.kind),
        _byte(report.character or b"\0"),
        _VERDICTS.get(report.verdict, str(report.verdict)),
        bool(report.faint),
        report.members,
        report.margin if not math.isnan(report.margin) else math.inf,
        options,
    )
