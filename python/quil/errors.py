"""The package's exceptions and the library's messages."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:
    from .forms import Finding

from . import _lib
from . import _structs as S

# The most any message of the library takes in bytes, its zero included, in either language.
_MESSAGE_BUFFER = 256


def message(code: int, language: str = "en") -> str:
    """The library's message for an error code, in English ("en") or Chinese ("zh").

    A code without a message gives the library's unknown-code text, for example
    "Unknown error code:10".
    """
    if language not in ("en", "zh"):
        raise ValueError(f"language must be 'en' or 'zh', not {language!r}")
    lib = _lib.library()
    with _lib.lock:
        if lib.has("quil_error_message"):
            buffer = ctypes.create_string_buffer(_MESSAGE_BUFFER)
            lang = S.LANG_EN if language == "en" else S.LANG_ZH
            length = lib.quil_error_message(int(code), lang, buffer, _MESSAGE_BUFFER)
            length = max(0, min(length, _MESSAGE_BUFFER - 1))
            return buffer.raw[:length].decode("utf-8", "replace")
        # The 31 exports: 40 bytes hold every message; the Chinese side is GBK.
        buffer = ctypes.create_string_buffer(40)
        if language == "en":
            lib.KQ_GetErrMsgEn(int(code), buffer)
            return buffer.value.decode("ascii", "replace")
        lib.KQ_GetErrMsg(int(code), buffer)
        return buffer.value.decode("gbk", "replace")


class QuilError(Exception):
    """A call into the library failed.

    ``code`` is the library's error code (``KQ_GetLastError``), ``message`` its English text and
    ``message_zh`` its Chinese text; ``operation`` names what was being done.
    """

    def __init__(self, code: int, operation: str = "", detail: Optional[str] = None) -> None:
        self.code = int(code)
        self.operation = operation
        self.message = message(self.code, "en")
        self.message_zh = message(self.code, "zh")
        text = f"{self.message} (code {self.code})"
        if operation:
            text = f"{operation}: {text}"
        if detail:
            text = f"{text}: {detail}"
        super().__init__(text)


class NoReader(QuilError):
    """The search found no reader: no port answered the probe."""

    def __init__(self, code: int, ports: Optional[str]) -> None:
        where = f"tried {ports}" if ports else "set QUIL_SERIAL_PORTS to the reader's port"
        super().__init__(code, "no reader answered", where)
        self.ports = ports


class FormError(QuilError):
    """A form file did not load.

    Besides the code and the messages it carries ``path``, ``line_number`` (from 1; 0 when the
    load did not stop at a line: the file did not open, or the forms did not complete) and
    ``line``, the text of that line. A refused form line (``Reader.add_form_line``) carries
    the linter's ``finding`` for it, when the linter has one: its ``column`` (from 1, 0 for the
    whole line) and a message that says what to write.
    """

    def __init__(
        self, code: int, path: str, line_number: int = 0, line: str = "", finding: "Optional[Finding]" = None
    ) -> None:
        self.path = path
        self.line_number = int(line_number)
        self.line = line
        self.finding = finding
        self.column = finding.column if finding is not None else 0
        where = f"{path}:{line_number}" if line_number else path
        detail = f'"{line}"' if line_number or line else None
        super().__init__(code, where, detail)
        if self.code == 0:
            # A refused line whose code the library did not store.
            self.message = "not a form line, or refused by the forms already held"
            self.message_zh = ""
        if finding is not None:
            self.code = self.code or finding.code
            self.message = finding.message
            self.args = (f"{where}: {finding.message}: {detail}",)
        elif self.code == 0:
            self.args = (f"{where}: {self.message}: {detail}",)


class ReaderBusy(RuntimeError):
    """A second quil.Reader while one is open: the library holds one reader per process.

    ``port`` names the port the open one was asked for (None: it was found by the search).
    """

    def __init__(self, port: Optional[str] = None) -> None:
        held = f" (on {port})" if port else ""
        super().__init__(
            f"a quil.Reader is already open in this process{held}: the library holds one reader "
            "per process; close it (or leave its with block) before opening another, or share it"
        )
        self.port = port


MissingFunction = _lib.MissingFunction
LibraryNotFound = _lib.LibraryNotFound
