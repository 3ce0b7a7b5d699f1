"""Scans and photos of quil's printed sheets, read as the reader's sheets (``quil scan``).

``quil.scan(job, paths)`` yields one ``Sheet`` per page, the same objects ``Reader.sheets()``
yields: the scan library (``libquil-scan.so.0``) registers each page and samples it into the
reader's grid, and the driver library reads that grid with the job's forms, which it takes
without a reader (``quil_use_forms``). It replaces the forms the library holds: a ``Reader`` in
the same process loads its forms again afterwards.

The scan library is looked for as the driver library is: the file named by
``QUIL_SCAN_LIBRARY``; beside this package; the library directory of ``make install``; the
system's search.
"""

from __future__ import annotations

import ctypes
import datetime
import os
from pathlib import Path
from typing import Any, Iterable, Iterator, List, Optional, Tuple, Union

from . import _lib
from . import _structs as S
from .errors import FormError, message
from .job import Job, PrintLayout
from .reader import TEST_LINE, Sheet, take_report, take_result

PathLike = Union[str, "os.PathLike[str]"]
LIBRARY_NAME = "libquil-scan.so.0"
ENV_LIBRARY = "QUIL_SCAN_LIBRARY"
# The status of a page the quality gate refused, as quil scan writes it: the reader has no code
# for it.
REFUSED = 90
REFUSED_MESSAGE = "refused by the quality gate"
REFUSED_MESSAGE_ZH = "未通过图像质量检查"
_REASON = 512
_MOST_CELLS = 6154  # the largest grid a sheet has
_PAPER = 16  # bytes of quil_scan_geometry.paper, the terminating 0 included


class ScanLibraryNotFound(_lib.LibraryNotFound):
    """The scan library could not be found or loaded."""


class _Geometry(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("paper", ctypes.c_char * 16),
        ("rowPitch", ctypes.c_double),
        ("columnPitch", ctypes.c_double),
        ("margin", ctypes.c_double),
        ("id", ctypes.c_int32),
    ]


class _SheetInfo(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("form", ctypes.c_char),
        ("rows", ctypes.c_int32),
        ("columns", ctypes.c_int32),
        ("fields", ctypes.c_int32),
        ("width", ctypes.c_double),
        ("height", ctypes.c_double),
    ]


class _Grid(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("read", ctypes.c_int32),
        ("rows", ctypes.c_int32),
        ("columns", ctypes.c_int32),
        ("turned", ctypes.c_int32),
        ("cellPixels", ctypes.c_double),
        ("edgePixels", ctypes.c_double),
        ("paper", ctypes.c_int32),
        ("print", ctypes.c_int32),
        ("reason", ctypes.c_char * 256),
        ("id", ctypes.c_char * 72),
    ]


_p = ctypes.c_void_p
_s = ctypes.c_char_p
_i = ctypes.c_int
_FUNCTIONS: List[Tuple[str, Any, List[Any]]] = [
    ("quil_scan_version", _s, []),
    ("quil_scan_forms", _i, [_s, _s, _i, _s, _i]),
    ("quil_scan_sheet_open", _p, [_s, ctypes.c_char, ctypes.POINTER(_Geometry), _s, _i]),
    ("quil_scan_sheet_close", None, [_p]),
    ("quil_scan_sheet_get", _i, [_p, ctypes.POINTER(_SheetInfo)]),
    ("quil_scan_file_open", _p, [_s, _s, _i]),
    ("quil_scan_file_close", None, [_p]),
    ("quil_scan_file_pages", _i, [_p]),
    ("quil_scan_page_load", _p, [_p, _i, _s, _i]),
    ("quil_scan_page_close", None, [_p]),
    ("quil_scan_page_grid", _i, [_p, _p, ctypes.POINTER(_Grid), ctypes.POINTER(ctypes.c_uint8), _i]),
]

_scan_library: Optional[ctypes.CDLL] = None


def _candidates() -> List[str]:
    return _lib._candidates(ENV_LIBRARY, LIBRARY_NAME)


def library() -> ctypes.CDLL:
    """The scan library, loaded on first use; ScanLibraryNotFound when it is not there."""
    global _scan_library
    with _lib.lock:
        if _scan_library is not None:
            return _scan_library
        errors: List[str] = []
        for candidate in _candidates():
            if os.sep in candidate and not os.path.exists(candidate):
                errors.append(f"{candidate}: no such file")
                continue
            try:
                handle = ctypes.CDLL(candidate)
            except OSError as error:
                errors.append(f"{candidate}: {error}")
                continue
            for name, result, arguments in _FUNCTIONS:
                function = getattr(handle, name)
                function.restype = result
                function.argtypes = arguments
            _scan_library = handle
            return handle
        raise ScanLibraryNotFound(
            f"cannot load the scan library ({'; '.join(errors)}); "
            f"install libquil-scan0 or set {ENV_LIBRARY} to the path of {LIBRARY_NAME}"
        )


def _reason(buffer: Any) -> str:
    """A reason the library wrote: a string buffer, or a struct's char array (bytes)."""
    raw = buffer if isinstance(buffer, bytes) else buffer.value
    return raw.decode("utf-8", "replace")


class _Layout:
    """One form of the job laid out on paper: the scan library's sheet and its grid size."""

    def __init__(self, lib: ctypes.CDLL, form_path: bytes, letter: bytes, geometry: _Geometry) -> None:
        reason = ctypes.create_string_buffer(_REASON)
        self.lib = lib
        self.handle = lib.quil_scan_sheet_open(form_path, letter, ctypes.byref(geometry), reason, _REASON)
        if not self.handle:
            raise ValueError(f"form {letter.decode()}: {_reason(reason)}")
        info = _SheetInfo()
        info.size = ctypes.sizeof(info)
        lib.quil_scan_sheet_get(self.handle, ctypes.byref(info))
        self.rows, self.columns = info.rows, info.columns

    def close(self) -> None:
        if self.handle:
            self.lib.quil_scan_sheet_close(self.handle)
            self.handle = None


def _geometry(layout: PrintLayout, paper: Optional[str]) -> _Geometry:
    g = _Geometry()
    g.size = ctypes.sizeof(g)
    name = (paper or layout.paper or "A4").encode("utf-8")
    if len(name) >= _PAPER or b"\0" in name:
        raise ValueError(f'unknown paper "{name.decode()}": write A4 or letter')
    g.paper = name
    g.rowPitch, g.columnPitch, g.margin = layout.row_pitch, layout.column_pitch, layout.margin
    g.id = 1 if layout.id else 0
    return g


def _layouts(lib: ctypes.CDLL, form_path: bytes, geometry: _Geometry) -> List[_Layout]:
    letters = ctypes.create_string_buffer(32)
    reason = ctypes.create_string_buffer(_REASON)
    count = lib.quil_scan_forms(form_path, letters, len(letters), reason, _REASON)
    if count < 0:
        raise ValueError(_reason(reason))
    layouts: List[_Layout] = []
    try:
        for letter in letters.value:
            layouts.append(_Layout(lib, form_path, bytes([letter]), geometry))
    except ValueError:
        for layout in layouts:
            layout.close()
        raise
    return layouts


def _use_forms(form_path: bytes) -> None:
    driver = _lib.library()
    code = driver.quil_use_forms(form_path)
    if code == 0:
        return
    report = S.sized(S.QuilLoadReport)
    path = os.fsdecode(form_path)
    if code > 0 and driver.quil_load_report_get(ctypes.byref(report)) == 0:
        number = report.lineNumber if report.lineNumber > 0 else 0
        line = report.line.decode("utf-8", "replace") if number else ""
        raise FormError(report.code or code, path, number, line)
    raise FormError(code, path)


def _refused(number: int, source: str, reason: str) -> Sheet:
    sheet = Sheet(number, REFUSED, f"{REFUSED_MESSAGE}: {reason}", f"{REFUSED_MESSAGE_ZH}：{reason}")
    sheet.source = source
    sheet._fields = []
    return sheet


def _read(driver: Any, lib: ctypes.CDLL, page: Any, layouts: List[_Layout], number: int, source: str) -> Sheet:
    """The page read with each form's layout in turn: the first the driver matches reads it.
    When none matches, the first layout whose grid the driver refused gives the sheet."""
    first: Optional[Tuple[int, Any, _Layout]] = None
    first_reason = ""
    sheet_id = ""
    code = -1
    for layout in layouts:
        grid = _Grid()
        grid.size = ctypes.sizeof(grid)
        cells = (ctypes.c_uint8 * _MOST_CELLS)()
        lib.quil_scan_page_grid(page, layout.handle, ctypes.byref(grid), cells, _MOST_CELLS)
        if not grid.read:
            first_reason = first_reason or _reason(grid.reason)
            continue
        code = driver.quil_read_raster(cells, layout.rows, layout.columns)
        if code == 0:
            sheet_id = grid.id.decode("utf-8", "replace")
            break
        if code > 0 and first is None:
            first = (code, cells, layout)
            sheet_id = grid.id.decode("utf-8", "replace")
    if code != 0:
        if first is None:
            return _refused(number, source, first_reason)
        code, cells, layout = first
        driver.quil_read_raster(cells, layout.rows, layout.columns)
    if code == 0:
        sheet = Sheet(number, 0, "", "")
    else:
        sheet = Sheet(number, code, message(code, "en"), message(code, "zh"))
    sheet.source = source
    sheet.sheet_id = sheet_id
    if code in (0, TEST_LINE):
        take_result(driver, sheet)
    take_report(driver, sheet)
    return sheet


def scan(
    job: Union[Job, PathLike],
    paths: Iterable[PathLike],
    *,
    paper: Optional[str] = None,
    program: Optional[PathLike] = None,
) -> Iterator[Sheet]:
    """Reads scanned or photographed pages of the job's printed sheets, one Sheet per page.

    ``job`` is a Job, a job file (``*.toml``, read through the quil program as ``Job.load``
    reads it; its [print] section lays the forms out) or a form file (laid out with the
    defaults). ``paths`` are PNG, JPEG, TIFF (every page) or PDF (every page) files; ``paper``
    ("A4" or "letter") overrides the job's. A page the quality gate refuses, or a file that is
    no picture, is yielded with ok False, code 90 and the reason in its message; a page that
    matches no form has the library's code, as from the reader. Raises FormError when the form
    file does not load, ValueError when it cannot be laid out on the paper.
    """
    if isinstance(job, Job):
        form_path, layout = job.form, job.print_layout
    elif os.fspath(job).endswith(".toml"):
        loaded = Job.load(job, program)
        form_path, layout = loaded.form, loaded.print_layout
    else:
        form_path, layout = Path(os.fspath(job)), PrintLayout()
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]  # one picture, not the characters of its name
    encoded = os.fsencode(form_path)
    lib = library()
    geometry = _geometry(layout, paper)
    number = 0
    with _lib.lock:
        _use_forms(encoded)
        layouts = _layouts(lib, encoded, geometry)
    try:
        for path in paths:
            text = os.fspath(path)
            reason = ctypes.create_string_buffer(_REASON)
            with _lib.lock:
                handle = lib.quil_scan_file_open(os.fsencode(text), reason, _REASON)
                pages = lib.quil_scan_file_pages(handle) if handle else 0
            if not handle:
                number += 1
                yield _refused(number, text, _reason(reason))
                continue
            try:
                for index in range(pages):
                    number += 1
                    source = f"{text} page {index + 1}" if pages > 1 else text
                    with _lib.lock:
                        page = lib.quil_scan_page_load(handle, index, reason, _REASON)
                        if not page:
                            sheet = _refused(number, source, _reason(reason))
                        else:
                            try:
                                _use_forms(encoded)
                                sheet = _read(_lib.library(), lib, page, layouts, number, source)
                            finally:
                                lib.quil_scan_page_close(page)
                    sheet.time = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
                    yield sheet
            finally:
                lib.quil_scan_file_close(handle)
    finally:
        for each in layouts:
            each.close()
