"""Finding and loading the quil shared library, and the C declarations of its functions.

The library is looked for, in this order:

1. the file named by the environment variable ``QUIL_LIBRARY``;
2. beside this package (``libquil.so.0`` or ``quil.dll`` in the package directory);
3. the library directory of the installation that put this package in place (``make install``);
4. the system's own search (``ld.so`` and ``LD_LIBRARY_PATH``, or the DLL search path).
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

from . import _structs as S

_WINDOWS = sys.platform == "win32"
LIBRARY_NAME = "quil.dll" if _WINDOWS else "libquil.so.0"
ENV_LIBRARY = "QUIL_LIBRARY"

# Every call into the library is made under this lock: the library keeps one reader object per
# process and must be called from one thread at a time.
lock = threading.RLock()

_c_int = ctypes.c_int
_c_bool = ctypes.c_bool  # one byte, 0 or 1, as the library's bool
_c_char_p = ctypes.c_char_p
_c_void_p = ctypes.c_void_p
_c_int_p = ctypes.POINTER(ctypes.c_int)
_c_u8_p = ctypes.POINTER(ctypes.c_uint8)

# (name, result, arguments): the 31 exports of quil.h.
CORE: List[Tuple[str, Any, Sequence[Any]]] = [
    ("KQ_Installed", _c_int, [_c_int]),
    ("KQ_Close", _c_bool, []),
    ("CloseCom", _c_bool, []),
    ("KQ_GetDeviceName", _c_int, [_c_int, _c_char_p]),
    ("KQ_GetDeviceNum", _c_int, [_c_int]),
    ("KQ_GetType", _c_int, []),
    ("KQ_CheckAbility", _c_int, [_c_int]),
    ("KQ_LoadForm", _c_int, [_c_char_p, _c_char_p]),
    ("KQ_AddFormLine", _c_bool, [_c_char_p]),
    ("KQ_Clear", None, []),
    ("KQ_Read", _c_int, []),
    ("KQ_ReadNoWait", _c_int, []),
    ("KQ_IsReading", _c_int, []),
    ("KQ_StopRead", None, []),
    ("KQ_GetResult", _c_int, [_c_char_p, _c_int]),
    ("KQ_GetBarcodeString", _c_int, [_c_int, _c_int]),
    ("KQ_StartMotor", None, []),
    ("KQ_StopMotor", None, []),
    ("KQ_PassSheet", _c_bool, []),
    ("KQ_GetLastError", _c_int, []),
    ("KQ_GetErrMsg", _c_int, [_c_int, _c_char_p]),
    ("KQ_GetErrMsgEn", _c_int, [_c_int, _c_char_p]),
    ("KQ_SysCmd", _c_int, [_c_int, _c_void_p]),
    ("KQ_GetSerial", _c_int, [_c_char_p]),
    ("KQ_ReadTotal", _c_int, []),
    ("KQ_GetPara", None, [_c_int]),
    ("KQ_SetPara", None, [_c_int]),
    ("KQ_SaveConfig", _c_int, []),
    ("OmrS", _c_int, [_c_char_p]),
    ("OmrG", _c_int, [_c_char_p]),
    ("OmrVer", _c_int, [_c_char_p]),
]

# The extension API of quil_ext.h. A library built before a function existed lacks it; the
# package then says which function is missing when it is needed.
EXTENSION: List[Tuple[str, Any, Sequence[Any]]] = [
    ("quil_version", _c_char_p, []),
    ("quil_version_number", _c_int, []),
    ("quil_sheet_info", _c_int, [ctypes.POINTER(S.QuilSheet)]),
    ("quil_field_report", _c_int, [_c_int, ctypes.POINTER(S.QuilField)]),
    ("quil_raster", _c_int, [_c_u8_p, _c_int, _c_int_p, _c_int_p]),
    ("quil_result", _c_int, [_c_int, _c_char_p, _c_int]),
    ("quil_load_report_get", _c_int, [ctypes.POINTER(S.QuilLoadReport)]),
    ("quil_error_message", _c_int, [_c_int, _c_int, _c_char_p, _c_int]),
    ("quil_check_form", _c_int, [_c_char_p]),
    ("quil_check_finding", _c_int, [_c_int, ctypes.POINTER(S.QuilFinding)]),
    ("quil_read_raster", _c_int, [_c_u8_p, _c_int, _c_int]),
    ("quil_use_forms", _c_int, [_c_char_p]),
]


class LibraryNotFound(OSError):
    """The quil shared library could not be found or loaded."""


class MissingFunction(RuntimeError):
    """The loaded quil library is older than this package and lacks an extension function."""

    def __init__(self, name: str) -> None:
        super().__init__(f"the quil library in use lacks {name}; install a newer libquil")
        self.name = name


def _candidates(env: str = ENV_LIBRARY, name: str = LIBRARY_NAME) -> List[str]:
    """Where a library of the package is looked for: the file `env` names, else beside the
    package, in the installed library directory, then by its name on the system's path."""
    named = os.environ.get(env)
    if named:
        return [named]
    found = [str(Path(__file__).resolve().parent / name)]
    try:
        from . import _paths  # written by make install

        found.append(str(Path(_paths.LIBRARY_DIR) / name))
    except ImportError:
        pass
    found.append(name)
    return found


def _open() -> ctypes.CDLL:
    errors: List[str] = []
    loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL  # type: ignore[attr-defined]
    for candidate in _candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            errors.append(f"{candidate}: no such file")
            continue
        try:
            return loader(candidate)
        except OSError as error:
            errors.append(f"{candidate}: {error}")
    raise LibraryNotFound(
        f"cannot load the quil library ({'; '.join(errors)}); "
        f"set {ENV_LIBRARY} to the path of {LIBRARY_NAME}"
    )


class Library:
    """The loaded library with its functions declared; extension functions may be None."""

    def __init__(self, handle: ctypes.CDLL) -> None:
        self.handle = handle
        self.path: str = getattr(handle, "_name", LIBRARY_NAME)
        self.functions: Dict[str, Optional[Any]] = {}
        for name, result, arguments in CORE:
            function = getattr(handle, name)
            function.restype = result
            function.argtypes = list(arguments)
            self.functions[name] = function
        for name, result, arguments in EXTENSION:
            try:
                function = getattr(handle, name)
            except AttributeError:
                self.functions[name] = None
                continue
            function.restype = result
            function.argtypes = list(arguments)
            self.functions[name] = function

    def has(self, name: str) -> bool:
        return self.functions.get(name) is not None

    def __getattr__(self, name: str) -> Any:
        functions = self.__dict__.get("functions", {})
        if name not in functions:
            raise AttributeError(name)
        function = functions[name]
        if function is None:
            raise MissingFunction(name)
        return function


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded on first use."""
    global _library
    with lock:
        if _library is None:
            _library = Library(_open())
        return _library
