#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are made from the sample forms and from hand-made reader replies and sheet frames
that the library accepts, so that fuzzing starts from inputs that reach deep into each path.
Run it again after changing the input layout of a target.
"""
import os
import struct

ROOT = os.path.dirname(os.path.abspath(__file__))
FORMS = os.path.join(ROOT, "..", "examples", "forms")
ALL = 0x80  # read control byte: deliver every byte asked for


def crc16(data, crc=0):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def runs(packed):
    out = bytearray()
    zeros = 0
    for b in packed:
        if b == 0:
            zeros += 1
            if zeros == 51:
                out.append(204 + zeros)
                zeros = 0
            continue
        if zeros:
            out.append(204 + zeros)
            zeros = 0
        out.append(b if b <= 204 else 204)
    if zeros:
        out.append(204 + zeros)
    return bytes(out)


def sheet_frame(rows, columns, dark):
    """Frame of one raster block; `dark` maps (row, column) counted from 1 to an intensity."""
    cells = [0] * (rows * columns)
    for (r, c), v in dark.items():
        cells[(rows - r) * columns + (c - 1)] = v
    packed = bytes(cells[i] | (cells[i + 1] << 4) for i in range(0, len(cells), 2))
    payload = runs(packed)
    head = bytes([0xFB, 0x26, rows, columns // 2]) + struct.pack("<H", len(payload))
    head += bytes([0, 0]) + struct.pack("<H", 0)
    return head + payload + struct.pack("<H", crc16(payload))


def exam_sheet():
    dark = {(1, c): 12 for c in range(1, 49)}
    dark[(60, 1)] = 12
    for q in range(10):
        dark[(3 + q, 3 + q % 4)] = 11
    dark[(48, 3)] = 10
    dark[(48, 6)] = 10
    dark[(15, 15)] = 9
    dark[(15, 17)] = 9
    return sheet_frame(60, 48, dark)


def two_forms_sheet_b():
    dark = {(1, c): 12 for c in range(1, 33)}
    dark[(52, 1)] = 12
    dark[(5, 4)] = 11
    return sheet_frame(52, 32, dark)


def write(target, name, data):
    d = os.path.join(ROOT, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def form_lines():
    for form in ("exam.txt", "two-forms.txt"):
        text = open(os.path.join(FORMS, form), "rb").read()
        for mode in range(4):
            write("form_lines", "%s-%d" % (form, mode), bytes([mode]) + text)
    write("form_lines", "lines-unquoted", b"\x01T B 040 01/\nM 001 01 24/\nD 01 ABCD/\n"
          b"F 005 03 U S 01 20 R/\nG 04 03 02 05/\nL 040 24 12/\n* 12 0.57 30/\nE B/\nX B Z/\n")
    write("form_lines", "overlong", b"\x00\"D 01 " + b"A" * 300 + b"/\"\r\n\"T A 001 01/\"")


def replies():
    item = bytes([ALL, 0xFB, 0x4E, 0x02, 0x00])  # N = 2
    serial = bytes([ALL, 0xFB, 0x48, 0, 0]) + b"A1B2C3D4" + bytes(8)
    seeds = {
        "motor": bytes([0, ALL, 0xFB, 0x01, 1, ALL, 0xFB, 0x02, 2, ALL, 0xFB, 0x03]),
        "state": bytes([3, ALL, 0xFB, 0x25, 0xFF, 0xFF, 4, ALL, 0xFB, 0x27, 5, ALL, 0xFB, 0x23]),
        "items": bytes([6, ALL, 0xFB, 0x4E, 0x30, 0x00, 7, ALL, 0xFB, 0x05]),
        "serial": bytes([8, 0]) + serial,
        "serial-scrambled": bytes([8, 0, 20, 0xFB, 0x48, 0, 0, 0x11, 0x22, 0x33, 0x44]),
        "write-serial": bytes([8, 1]) + b"12345678" + bytes([ALL, 0xFB, 0x4F, 1, 0]),
        "user-block": bytes([8, 2]) + b"user data block " + serial
        + bytes([ALL, 0xFB, 0x51, 1, 0, 8, 3, ALL, 0xFB, 0x52]) + b"plain      text".ljust(128),
        "version-total": bytes([8, 4, ALL, 0xFB, 0x54, 2, 0, 8, 5, ALL, 0xFB, 0x4A, 1, 2, 3, 4]),
        "download": bytes([9, ALL, 0xFB, 0x21, 1, 0]),
        "search": bytes([0xFF, 1, ALL, 0xFB, 0x04, ALL, 0xFB, 0x4E, 0x30, 0x00,
                         0, ALL, 0xFB, 0x01]),
    }
    frame = exam_sheet()
    seeds["read"] = (bytes([10, ALL, 0xFB, 0x24, 0, 0, ALL]) + frame[:10] + bytes([ALL])
                     + frame[10:])
    seeds["read-chunked"] = (bytes([10, ALL, 0xFB, 0x24, 0, 0, ALL]) + frame[:10]
                             + bytes([40]) + frame[10:50] + bytes([ALL]) + frame[50:])
    seeds["read-status"] = bytes([10, ALL, 0xFB, 0x24, 0x10, 0x00])

    def syscmd(code, buffer, replies_):
        size = {3: 126, 4: 128, 6: 2, 16: 2, 18: 8, 19: 128, 20: 129, 23: 8, 24: 141,
                25: 6156, 11: 8192, 12: 126, 13: 8188}.get(code, 4)
        if code in (5, 7, 22, 26, 27):
            size = 0
        buf = bytes(buffer).ljust(min(size, 8), b"\0")[:min(size, 8)]
        return bytes([12, code - 3]) + buf + replies_

    pairs = bytes([ALL, 0xFB, 0x32, 0, 0, ALL]) + bytes(46) + bytes([1, 0x20, 0x21, 2, 0x30, 0x31])
    seeds["sys-tables"] = (syscmd(3, [], item + bytes([ALL, 0xFB, 0x41]) + bytes(range(8)))
                           + syscmd(4, [], item + bytes([ALL, 0xFB, 0x42, 0, 0, ALL])
                                    + bytes(range(8)))
                           + syscmd(12, [], bytes([ALL, 0xFB, 0x33, 1, 2, 3, 4])))
    seeds["sys-values"] = (syscmd(6, [], bytes([ALL, 0xFB, 0x44, 0, 0, ALL, 7, 8]))
                           + syscmd(8, [], bytes([ALL, 0xFB, 0x46, 1, 2, 3, 4]))
                           + syscmd(9, [1, 2, 3, 4], bytes([ALL, 0xFB, 0x47, 1, 0]))
                           + syscmd(16, [1, 2], bytes([ALL, 0xFB, 0x4D, 1, 0]))
                           + syscmd(17, [], item))
    seeds["sys-pairs"] = (syscmd(10, [100], item + pairs) + syscmd(11, [0], b"")
                          + syscmd(11, [3], b""))
    seeds["sys-rows"] = (syscmd(13, [3], item + bytes([ALL, 0xFB, 0x29, 2, 4, 0, 0, ALL])
                                + bytes(range(8)))
                         + syscmd(24, [], item + bytes([ALL, 0xFB, 0x29, 2, 12, 0, 0, ALL])
                                  + bytes([5] + [9] * 11 + [9] * 12)))
    seeds["sys-gated"] = (syscmd(26, [], bytes([ALL, 0xFB, 0x54, 2, 0, ALL, 0xFB, 0x60, 1, 0]))
                          + syscmd(27, [], bytes([ALL, 0xFB, 0x54, 1, 255])))
    seeds["sys-identity"] = (syscmd(18, b"ABCDEFGH", bytes([ALL, 0xFB, 0x4F, 1, 0]))
                             + syscmd(20, [], bytes([ALL, 0xFB, 0x52]) + bytes(128))
                             + syscmd(23, [], bytes([ALL, 0xFB, 0x54, 255, 255]))
                             + syscmd(25, [], b""))
    for name, data in seeds.items():
        # Byte 0 picks the sample form: exam.txt.
        write("replies", name, bytes([0]) + data)


def sheet_frames():
    exam = exam_sheet()
    write("sheet_frame", "exam", bytes([0]) + exam)
    write("sheet_frame", "exam-fixcrc", bytes([2]) + exam)
    write("sheet_frame", "two-forms-b", bytes([1]) + two_forms_sheet_b())
    bad = bytearray(exam)
    bad[-1] ^= 0xFF
    write("sheet_frame", "exam-bad-crc", bytes([0]) + bytes(bad))
    write("sheet_frame", "empty", bytes([0, 0xFB, 0x26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
    exam_form = open(os.path.join(FORMS, "exam.txt"), "rb").read()
    write("sheet_frame", "own-form-exam", bytes([6]) + exam_form + b"\0" + exam)
    joined = (b'"T A 060 01/"\n"M 001 01 48/"\n"L 060 48 24/"\n"D 01 ABCDE/"\n'
              b'"F 003 03 U S 01 00 R/"\n"F 004 03 U S 01 00 R/"\n"F 005 03 U M 01 00 R/"\n'
              b'"F 006 03 U B 01 99 R/"\n')
    write("sheet_frame", "own-form-joined", bytes([6]) + joined + b"\0" + exam)


def omr():
    frame = exam_sheet()
    read = bytes([ALL, 0xFB, 0x24, 0, 0, ALL]) + frame[:10] + bytes([ALL]) + frame[10:]
    seeds = {
        "empty": b"\0",
        "read": b"R/\0" + read,
        "read-slash": b"/\0" + bytes([ALL, 0xFB, 0x24, 0x10, 0]),
        "stop": b"-/\0" + bytes([ALL, 0xFB, 0x02]),
        "clear": b"B/\0" + bytes([ALL, 0xFB, 0x23]),
        "load": b"S exam.txt/ \0" + bytes([ALL, 0xFB, 0x23, ALL, 0xFB, 0x21, 1, 0]),
        "piece": b"002  \0",
        "piece-plus": b"+2\0",
        "line": b"D 05 ABCDE/\0",
        "line-quoted": b"\"X A B/\"\0",
        "version": b"\0" + bytes([ALL, 0xFB, 0x48, 0, 0]) + b"A1B2C3D4" + bytes(8),
    }
    for name, data in seeds.items():
        write("omr", name, data)


def results():
    """Lines of a results file: a record of bench/data's template cut to two fields and a small
    raster, the refused one, and a few with escapes. The first byte: 1 asks for every key."""
    import json
    with open(os.path.join(ROOT, "..", "bench", "data", "marking-template.jsonl"), encoding="utf-8") as f:
        records = [json.loads(line) for line in f if line.strip()]
    for n, r in enumerate(records):
        if "fields" in r:
            r["fields"] = r["fields"][:2]
        if "raster" in r:
            r["raster"] = {"rows": 2, "columns": 3, "cells": "0a9f41"}
        write("results", "template-%d" % n,
              b"\x01" + json.dumps(r, separators=(",", ":")).encode())
    seeds = {
        "escapes": b'\x00{"sheet":2,"result":"05\\u0000\\u00b7","columns":{"\\u00e9":"\\ud83d\\ude00"}}',
        "numbers": b'\x00{"sheet":3,"score":-0.5e-3,"max":4,"percent":1E2,"code":-0}',
        "nulls": b'\x00{"sheet":4,"fields":[{"kind":"S","margin":null,"bound":null,'
                 b'"options":[{"intensity":-1,"bound":null}]}]}',
    }
    for name, data in seeds.items():
        write("results", name, data)


if __name__ == "__main__":
    form_lines()
    replies()
    sheet_frames()
    omr()
    results()
