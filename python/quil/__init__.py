"""quil: the driver of the QUIL optical mark readers, for Python.

A pure-Python package over the shared library (libquil.so.0, quil.dll) with ctypes::

    import quil

    with quil.Reader() as reader:
        reader.load_form("exam.txt")
        with reader.feeding():
            for sheet in reader.sheets():
                print(sheet.number, sheet.form, sheet.text if sheet.ok else sheet.message)

and ``quil.scan(job, paths)`` reads scans and photos of the job's printed sheets into the same
Sheet objects, through the scan library (libquil-scan.so.0).
"""

from __future__ import annotations

from . import sim
from ._lib import LibraryNotFound, MissingFunction
from ._version import __version__
from . import results
from .errors import FormError, NoReader, QuilError, ReaderBusy, message
from .forms import Finding, check_form
from .job import Job, JobError
from .reader import Field, Identity, Option, Reader, Sheet, ports
from .scan import ScanLibraryNotFound, scan


def library_version() -> str:
    """The version of the loaded library ("MAJOR.MINOR.PATCH")."""
    from . import _lib

    lib = _lib.library()
    with _lib.lock:
        return lib.quil_version().decode("ascii")


def library_path() -> str:
    """The file the library was loaded from."""
    from . import _lib

    return _lib.library().path


__all__ = [
    "Field",
    "Finding",
    "FormError",
    "Identity",
    "Job",
    "JobError",
    "LibraryNotFound",
    "MissingFunction",
    "NoReader",
    "Option",
    "QuilError",
    "Reader",
    "ReaderBusy",
    "ScanLibraryNotFound",
    "Sheet",
    "__version__",
    "check_form",
    "library_path",
    "library_version",
    "message",
    "ports",
    "results",
    "scan",
    "sim",
]
