"""Fixtures of the package's tests: the built library, the virtual reader and the quil program.

CTest passes their paths through the environment (QUIL_LIBRARY, QUIL_SIM, QUIL_PROGRAM,
QUIL_SCAN_LIBRARY, QUIL_SCANNER,
QUIL_SOURCE_DIR, QUIL_VERSION); run by hand, the test looks for a build in ../../build.
"""

import os
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SOURCE = Path(os.environ.get("QUIL_SOURCE_DIR", HERE.parent.parent))
BUILD = SOURCE / "build"
os.environ.setdefault("QUIL_LIBRARY", str(BUILD / "libquil.so.0"))
os.environ.setdefault("QUIL_SIM", str(BUILD / "sim" / "quil-sim"))
os.environ.setdefault("QUIL_SCAN_LIBRARY", str(BUILD / "scan" / "libquil-scan.so.0"))
os.environ.setdefault("QUIL_SCANNER", str(BUILD / "sim" / "scanner" / "quil-scanner"))
os.environ.setdefault("QUIL_PROGRAM", str(BUILD / "tools" / "quil" / "quil"))
sys.path.insert(0, str(HERE.parent))

import quil  # noqa: E402
from quil import _lib  # noqa: E402

DECKS = SOURCE / "examples" / "decks"
FORMS = SOURCE / "examples" / "forms"


def needs(*names):
    """Skips a test when the library in use lacks one of the extension functions."""
    missing = [name for name in names if not _lib.library().has(name)]
    return pytest.mark.skipif(bool(missing), reason=f"the library does not export {', '.join(missing)} yet")


@pytest.fixture
def source():
    return SOURCE


@pytest.fixture
def demo():
    """The demo deck on a running virtual reader."""
    with quil.sim.VirtualReader(deck=DECKS / "demo.deck") as sim:
        yield sim


@pytest.fixture
def deck(tmp_path):
    """Writes a deck of the demo forms and runs a virtual reader on it: deck(text) -> sim."""
    running = []

    def start(text, **options):
        path = tmp_path / f"deck{len(running)}.deck"
        path.write_text(text)
        sim = quil.sim.VirtualReader(deck=path, form=DECKS / "demo-forms.txt", **options).start()
        running.append(sim)
        return sim

    yield start
    for sim in running:
        sim.stop()
