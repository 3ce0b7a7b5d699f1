"""The virtual reader as a subprocess, for testing applications without hardware.

``VirtualReader`` starts the project's virtual reader (``quil-sim``) on a pseudo-terminal and
stops it again::

    with quil.sim.VirtualReader(deck="exam.deck", form="exam.txt") as sim:
        with quil.Reader(sim.device) as reader:
            ...

As a pytest fixture, in a ``conftest.py``::

    from quil.sim import virtual_reader_fixture
    exam_reader = virtual_reader_fixture(deck="exam.deck", form="exam.txt")

The program is found through ``QUIL_SIM`` (its path), beside the library, or on ``PATH``.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Iterator, List, Optional, Sequence, Union

PathLike = Union[str, "os.PathLike[str]"]
ENV_PROGRAM = "QUIL_SIM"
PROGRAM = "quil-sim"
START_TIMEOUT = 10.0  # seconds until the device path must have been printed
STOP_TIMEOUT = 5.0  # seconds for a clean exit after SIGTERM before it is killed


class VirtualReaderError(RuntimeError):
    """The virtual reader did not start, or did not stop cleanly."""


def locate(program: Optional[PathLike], env: str, name: str) -> Optional[str]:
    """A program's path: the one given, else the environment variable `env`, else `name` on
    PATH; None when none of them names it."""
    if program is not None:
        return os.fspath(program)
    return os.environ.get(env) or shutil.which(name)


def find_program(program: Optional[PathLike] = None) -> str:
    """The path of the virtual reader program."""
    found = locate(program, ENV_PROGRAM, PROGRAM)
    if found:
        return found
    raise VirtualReaderError(f"cannot find {PROGRAM}: set {ENV_PROGRAM} to its path or put it on PATH")


class VirtualReader:
    """A running virtual reader. ``device`` is the pseudo-terminal to pass to ``quil.Reader``.

    ``deck`` is the deck file (sheets and settings), ``form`` the form file the sheets are
    painted from (without it the deck's own ``form`` line names it); ``faults`` are extra
    faults for the whole run, ``arguments`` any further program arguments.
    """

    def __init__(
        self,
        deck: PathLike,
        form: Optional[PathLike] = None,
        *,
        faults: Sequence[str] = (),
        arguments: Sequence[str] = (),
        program: Optional[PathLike] = None,
    ) -> None:
        self.deck = Path(deck)
        self.form = Path(form) if form is not None else None
        self.command: List[str] = [find_program(program), "--deck", os.fspath(self.deck)]
        if self.form is not None:
            self.command += ["--form", os.fspath(self.form)]
        for fault in faults:
            self.command += ["--fault", fault]
        self.command += list(arguments)
        self.device: Optional[str] = None
        self.log = ""
        self.returncode: Optional[int] = None
        self._process: Optional[subprocess.Popen] = None
        self._stderr = None

    def start(self) -> "VirtualReader":
        """Starts the program and waits until it names its device."""
        if self._process is not None:
            raise VirtualReaderError("the virtual reader is already running")
        self._stderr = tempfile.TemporaryFile()
        self._process = subprocess.Popen(
            self.command, stdout=subprocess.PIPE, stderr=self._stderr, stdin=subprocess.DEVNULL
        )
        assert self._process.stdout is not None
        deadline = time.monotonic() + START_TIMEOUT
        line = b""
        import selectors

        with selectors.DefaultSelector() as selector:
            selector.register(self._process.stdout, selectors.EVENT_READ)
            while not line.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not selector.select(left):
                    self._abort("did not name its device in time")
                chunk = os.read(self._process.stdout.fileno(), 256)
                if not chunk:
                    self._abort("exited before naming its device")
                line += chunk
                if len(line) > 4096:
                    self._abort("printed no device path")
        self.device = line.split(b"\n", 1)[0].decode().strip()
        return self

    def _abort(self, why: str) -> None:
        self.stop(check=False)
        raise VirtualReaderError(f"{PROGRAM} {why}: {self.log.strip()}")

    @property
    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    def stop(self, check: bool = True) -> int:
        """Stops the program (SIGTERM, then SIGKILL after a grace time); its exit status.

        With ``check`` a program that did not exit cleanly raises VirtualReaderError.
        """
        process = self._process
        if process is None:
            return self.returncode if self.returncode is not None else 0
        self._process = None
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process.stdout is not None:
            process.stdout.close()
        if self._stderr is not None:
            self._stderr.seek(0)
            self.log = self._stderr.read().decode("utf-8", "replace")
            self._stderr.close()
            self._stderr = None
        self.returncode = process.returncode
        if check and self.returncode != 0:
            raise VirtualReaderError(f"{PROGRAM} exited with {self.returncode}: {self.log.strip()}")
        return self.returncode

    def __enter__(self) -> "VirtualReader":
        return self.start()

    def __exit__(self, kind: object, error: object, trace: object) -> None:
        # A failing body is the news; the simulator's own exit status only when the body passed.
        self.stop(check=kind is None)


def virtual_reader_fixture(deck: PathLike, form: Optional[PathLike] = None, **options: object):
    """A pytest fixture that gives each test a running VirtualReader."""
    import pytest

    @pytest.fixture
    def fixture() -> Iterator[VirtualReader]:
        with VirtualReader(deck, form, **options) as reader:  # type: ignore[arg-type]
            yield reader

    return fixture
