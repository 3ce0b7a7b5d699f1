import os
import re

import pytest

import quil
from quil import _lib
from conftest import DECKS, SOURCE, needs


def cmake_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(quil VERSION (\d+\.\d+\.\d+)", text).group(1)


def test_version_is_the_projects():
    assert quil.__version__ == cmake_version()
    if os.environ.get("QUIL_VERSION"):
        assert quil.__version__ == os.environ["QUIL_VERSION"]


@needs("quil_version")
def test_version_is_the_librarys():
    assert quil.library_version() == quil.__version__


def test_the_library_is_found_through_the_variable():
    assert os.path.samefile(quil.library_path(), os.environ["QUIL_LIBRARY"])
    assert _lib.library().KQ_GetType() == 2005


def test_a_missing_library_is_named(monkeypatch, tmp_path):
    monkeypatch.setenv("QUIL_LIBRARY", str(tmp_path / "libquil.so.0"))
    with pytest.raises(quil.LibraryNotFound, match="QUIL_LIBRARY"):
        _lib._open()


def test_the_virtual_reader_stops_and_reports(tmp_path):
    with quil.sim.VirtualReader(deck=DECKS / "demo.deck") as sim:
        assert sim.running and sim.device.startswith("/dev/")
    assert not sim.running and sim.returncode == 0 and "sheets left" in sim.log
    bad = tmp_path / "bad.deck"
    bad.write_text("A Q\n")  # no form to paint it from
    with pytest.raises(quil.sim.VirtualReaderError):
        quil.sim.VirtualReader(deck=bad).start()


exam = quil.sim.virtual_reader_fixture(deck=DECKS / "demo.deck")


def test_the_fixture_serves_a_reader(exam):
    with quil.Reader(exam.device) as reader:
        reader.load_form(DECKS / "demo-forms.txt")
        assert reader.read().text == "AB.;9F0C"


@needs("quil_check_form", "quil_check_finding")
def test_check_form(tmp_path):
    assert [f for f in quil.check_form(DECKS / "demo-forms.txt") if f.severity == "refusal"] == []
    bad = tmp_path / "bad.txt"
    bad.write_text('"T A 001 01/"\n"M 001 1 48/"\n')
    findings = quil.check_form(bad)
    refusals = [f for f in findings if f.severity == "refusal"]
    assert refusals and refusals[0].code == 6 and refusals[0].line_number == 2
    assert refusals[0].line == '"M 001 1 48/"' and refusals[0].message
