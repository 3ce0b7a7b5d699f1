import json
import math
import os
import subprocess

import pytest

import quil
from quil import _lib
from conftest import DECKS, needs

DEMO_FORMS = DECKS / "demo-forms.txt"


def quil_read(device, form, tmp_path):
    """What quil read writes to its JSON Lines for each sheet: form, code, message, result."""
    out = tmp_path / "read.jsonl"
    subprocess.run(
        [os.environ["QUIL_PROGRAM"], "read", str(form), "--jsonl", str(out)],
        env={**os.environ, "QUIL_SERIAL_PORTS": device},
        check=False,
        stdout=subprocess.DEVNULL,
        timeout=120,
    )
    rows = []
    with open(out, encoding="utf-8") as stream:
        for line in stream:
            r = json.loads(line)
            result = r.get("result", "").encode("latin-1") if r["ok"] else b""
            rows.append((r["form"] if result else "", int(r["code"]), r["message"], result))
    return rows


def read_all(device, form):
    with quil.Reader(device) as reader:
        reader.load_form(form)
        reader.start_motor()
        sheets = list(reader.sheets())
        reader.stop_motor()
    return sheets


def test_demo_deck_reads_as_quil_read_does(tmp_path):
    with quil.sim.VirtualReader(deck=DECKS / "demo.deck") as sim:
        expected = quil_read(sim.device, DEMO_FORMS, tmp_path)
    with quil.sim.VirtualReader(deck=DECKS / "demo.deck") as sim:
        sheets = read_all(sim.device, DEMO_FORMS)
    assert len(expected) == 8
    got = [(s.form if s.result else "", s.code, s.message, s.result) for s in sheets]
    assert got == expected
    assert [s.number for s in sheets] == list(range(1, 9))
    assert sheets[0].ok and sheets[0].text == "AB.;9F0C" and sheets[0].form == "A"
    assert not sheets[5].ok and sheets[5].error.code == 3 and sheets[5].message_zh == "双张错!"


def test_a_zero_byte_field_character_is_kept(tmp_path):
    # A field of kind b whose marks add up to more than 15 reads as the byte 0.
    form = tmp_path / "zero.txt"
    form.write_text('"T A 001 01/"\n"L 020 05 05/"\n"G 08 02 02 02/"\n"M 001 03 06/"\n'
                    '"D 01 8888/"\n"F 003 02 U b 01 01 R/"\n"F 005 02 U b 01 01 R/"\n')
    deck = tmp_path / "zero.deck"
    deck.write_text('A "\\08"\n')
    with quil.sim.VirtualReader(deck=deck, form=form) as sim:
        (sheet,) = read_all(sim.device, form)
    assert sheet.result == b"\x008"
    assert len(sheet.text) == 2 and sheet.text[0] == "\0"
    assert sheet.columns()["field1"] == "\0"


def test_identity_and_limit(demo):
    with quil.Reader(demo.device) as reader:
        identity = reader.identity()
        assert identity.serial == "QS000001" and identity.firmware == "2.1"
        reader.load_form(DEMO_FORMS)
        reader.start_motor()
        assert [s.text for s in reader.sheets(limit=2)] == ["AB.;9F0C", ".>P00E.A"]
        assert reader.identity().total == 2
        reader.pass_sheet()
        assert reader.read().result == b"ABCDE"


def test_the_context_manager_closes_the_port_when_the_body_raises(demo):
    with pytest.raises(KeyError):
        with quil.Reader(demo.device) as reader:
            raise KeyError("body")
    assert reader.closed
    with _lib.lock:
        assert _lib.library().KQ_Close() is False  # no port left in use
    with pytest.raises(ValueError):
        reader.identity()
    with quil.Reader(demo.device) as again:  # the device is free again
        assert again.identity().serial == "QS000001"


def test_one_reader_at_a_time(demo):
    with quil.Reader(demo.device):
        with pytest.raises(RuntimeError):
            quil.Reader(demo.device)


def test_errors_carry_their_codes(demo, tmp_path):
    with pytest.raises(quil.NoReader) as raised:
        quil.Reader(tmp_path / "no-such-port")
    assert raised.value.code == 8 and raised.value.message == "Communication error!"
    assert raised.value.message_zh == "通讯错(未联机)!"
    with pytest.raises(ValueError):
        quil.Reader(f"{demo.device}{os.pathsep}/dev/null")
    with quil.Reader(demo.device) as reader:
        reader.load_form(DEMO_FORMS)
        reader.add_form_line('"F 013 02 U S 01 01 R/"')
        with pytest.raises(quil.FormError) as raised:
            reader.add_form_line("not a form line")
        assert raised.value.code == 0 and raised.value.line == "not a form line"
        with pytest.raises(FileNotFoundError):
            reader.load_form(tmp_path / "missing.txt")
        reader.clear()
        with pytest.raises(quil.QuilError) as raised:
            list(reader.sheets())  # no form loaded
        assert raised.value.code == 1 and raised.value.message == "No format!"


@needs("quil_load_report_get")
def test_a_form_error_names_its_line(demo, tmp_path):
    bad = tmp_path / "bad.txt"
    bad.write_text('"T A 001 01/"\n"M 001 1 48/"\n')
    with quil.Reader(demo.device) as reader:
        with pytest.raises(quil.FormError) as raised:
            reader.load_form(bad)
    error = raised.value
    assert (error.code, error.line_number) == (6, 2)
    assert error.line == '"M 001 1 48/"' and error.message == "command parameters error!"
    assert "bad.txt:2" in str(error)


@pytest.mark.parametrize("code,english,chinese", [
    (3, "Double page", "双张错!"),
    (16, "No sheet!", "无纸!"),
    (10, "Unknown error code:10", "未知错误代码:10"),
])
def test_messages_in_both_languages(code, english, chinese):
    error = quil.QuilError(code)
    assert (error.code, error.message, error.message_zh) == (code, english, chinese)


@needs("quil_field_report", "quil_raster", "quil_sheet_info")
def test_fields_and_raster_of_a_sheet(demo):
    sheets = read_all(demo.device, DEMO_FORMS)
    first = sheets[0]
    assert [f.character for f in first.fields] == list(first.text)
    assert [f.number for f in first.fields] == list(range(1, 9))
    assert first.fields[0].kind == "S" and first.fields[0].verdict == "single"
    assert first.fields[2].verdict == "blank" and first.fields[2].character == "."
    marked = [o for o in first.fields[0].options if o.marked]
    assert [o.label for o in marked] == ["A"] and marked[0].intensity >= 12
    assert all(math.isinf(f.margin) or f.margin >= 0 for f in first.fields)
    assert len(first.raster) == 20 and all(0 <= v <= 15 for row in first.raster for v in row)
    assert first.raster[0][0] == 15  # the format mark at row 1, column 1
    double = sheets[5]
    assert double.raster is None and double.fields == []


def test_feeding_stops_the_motor_also_when_the_body_raises(demo, monkeypatch):
    calls = []
    with quil.Reader(demo.device) as reader:
        for name in ("start_motor", "stop_motor"):
            real = getattr(reader, name)
            monkeypatch.setattr(reader, name, lambda real=real, name=name: (calls.append(name), real()))
        reader.load_form(DEMO_FORMS)
        with reader.feeding():
            assert reader.read().ok
        with pytest.raises(KeyError):
            with reader.feeding():
                raise KeyError("body")
    assert calls == ["start_motor", "stop_motor"] * 2


def test_a_second_reader_is_busy_and_says_why(demo):
    with quil.Reader(demo.device):
        with pytest.raises(quil.ReaderBusy, match=f"already open in this process \\(on {demo.device}\\)"):
            quil.Reader(demo.device)


def test_a_missing_form_file_is_named_as_text(demo, tmp_path):
    with quil.Reader(demo.device) as reader:
        with pytest.raises(FileNotFoundError) as raised:
            reader.load_form(tmp_path / "nope.txt")
    assert raised.value.filename == str(tmp_path / "nope.txt")
    assert "b'" not in str(raised.value)


@needs("quil_check_form", "quil_check_finding")
@pytest.mark.parametrize("line,column,says", [
    ('"F 013 02 U Q 01 01 R/"', 13, "kind 'Q' is none of SMBsmb"),
    ('"M 001 1 48/"', 10, "a blank belongs here"),
])
def test_a_refused_form_line_carries_the_linters_finding(demo, line, column, says):
    with quil.Reader(demo.device) as reader:
        reader.load_form(DEMO_FORMS)
        with pytest.raises(quil.FormError) as raised:
            reader.add_form_line(line)
    error = raised.value
    assert error.column == column and error.finding.column == column and error.code == 6
    assert says in error.message and says in str(error) and error.line == line


def test_refused_sheets_give_their_row_not_an_exception(demo, tmp_path):
    job = tmp_path / "demo.job.toml"
    job.write_text(f'form = "{DEMO_FORMS}"\nrest = "other"\n[columns]\nfirst = "1-2"\n[questions]\nq = "3-4"\n')
    with quil.Reader(demo.device) as reader:
        reader.load_form(DEMO_FORMS)
        with reader.feeding():
            sheets = list(reader.sheets())
    double = sheets[5]
    assert double.code == 3 and double.columns(job) == {"first": "", "q1": "", "q2": "", "other": ""}
    assert double.columns() == {}
    row = double.row(job)
    assert list(row)[:6] == ["sheet", "time", "form", "status", "code", "message"]
    assert (row["status"], row["code"], row["message"], row["first"]) == ("refeed", 3, "Double page", "")
    good = sheets[0].row(job)
    assert (good["status"], good["form"], good["first"], good["q1"]) == ("ok", "A", "AB", ".")
    assert good["time"] == sheets[0].time.strftime("%Y-%m-%dT%H:%M:%SZ")


def test_an_empty_feeder_is_asked_again_until_the_timeout(demo, monkeypatch):
    with quil.Reader(demo.device) as reader:
        reader.load_form(DEMO_FORMS)
        reads = []
        real = reader.read
        monkeypatch.setattr(reader, "read", lambda: reads.append(1) or real())
        with reader.feeding():
            got = list(reader.sheets(timeout=0.6))
    assert len(got) == 8 and [s.number for s in got] == list(range(1, 9))
    assert len(reads) >= 10  # 8 sheets, then the empty feeder more than once
    with pytest.raises(ValueError):
        next(reader.sheets(timeout=-1))


@pytest.mark.parametrize("variable,want", [
    ("/dev/ttyUSB3" + os.pathsep + "/dev/ttyS0", ["/dev/ttyUSB3", "/dev/ttyS0"]),
    ("", []),
])
def test_ports_are_those_of_the_variable(monkeypatch, variable, want):
    monkeypatch.setenv("QUIL_SERIAL_PORTS", variable)
    assert quil.ports() == want


def test_ports_follow_the_search_order(monkeypatch):
    monkeypatch.delenv("QUIL_SERIAL_PORTS", raising=False)
    nodes = ["/dev/ttyS10", "/dev/ttyS2", "/dev/ttyUSB0", "/dev/ttyACM1", "/dev/ttyUSB10", "/dev/ttySX"]
    monkeypatch.setattr(quil.reader.glob, "glob", lambda p: [n for n in nodes if n.startswith(p[:-1])])
    assert quil.ports() == ["/dev/ttyUSB0", "/dev/ttyUSB10", "/dev/ttyACM1", "/dev/ttyS2", "/dev/ttyS10"]
