"""ctypes mirrors of the extension API's structs (quil/quil_ext.h)."""

from __future__ import annotations

import ctypes

MAX_OPTIONS = 119
MAX_FINDINGS = 256

E_ARGUMENT = -1
E_NO_SHEET = -2
E_RANGE = -3
E_NO_REPORT = -4

FIELD_BLANK = 0
FIELD_SINGLE = 1
FIELD_MULTIPLE = 2

FINDING_WARNING = 0
FINDING_REFUSAL = 1

LANG_EN = 0
LANG_ZH = 1


class QuilSheet(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("form", ctypes.c_char),
        ("status", ctypes.c_uint8),
        ("fields", ctypes.c_int32),
        ("rows", ctypes.c_int32),
        ("columns", ctypes.c_int32),
        ("singleMean", ctypes.c_double),
        ("multiMean", ctypes.c_double),
        ("markLevel", ctypes.c_int32),
        ("singleTolerance", ctypes.c_int32),
        ("multiTolerance", ctypes.c_int32),
    ]


class QuilOption(ctypes.Structure):
    _fields_ = [
        ("row", ctypes.c_int32),
        ("column", ctypes.c_int32),
        ("intensity", ctypes.c_int32),
        ("label", ctypes.c_char),
        ("marked", ctypes.c_uint8),
        ("member", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8),
        ("bound", ctypes.c_double),
    ]


class QuilField(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("number", ctypes.c_int32),
        ("entry", ctypes.c_int32),
        ("kind", ctypes.c_char),
        ("character", ctypes.c_char),
        ("verdict", ctypes.c_uint8),
        ("faint", ctypes.c_uint8),
        ("members", ctypes.c_int32),
        ("margin", ctypes.c_double),
        ("optionCount", ctypes.c_int32),
        ("options", QuilOption * MAX_OPTIONS),
    ]


class QuilLoadReport(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("code", ctypes.c_int32),
        ("lineNumber", ctypes.c_int32),
        ("line", ctypes.c_char * 256),
    ]


class QuilFinding(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("severity", ctypes.c_int32),
        ("code", ctypes.c_int32),
        ("lineNumber", ctypes.c_int32),
        ("column", ctypes.c_int32),
        ("form", ctypes.c_char),
        ("message", ctypes.c_char * 256),
        ("line", ctypes.c_char * 256),
    ]


def sized(struct_type: type) -> ctypes.Structure:
    """A zeroed struct whose `size` member says how large it is, as the library expects."""
    value = struct_type()
    value.size = ctypes.sizeof(struct_type)
    return value
