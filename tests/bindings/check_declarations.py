#!/usr/bin/env python3
"""Compares every binding's declarations with the C headers.

The one list of signatures is the headers themselves: include/quil/quil.h (the 31 exports) and
include/quil/quil_ext.h (the extension). Each binding file (C#, Pascal, Visual Basic 6 and the
Python package's ctypes table) must declare every function once, with the same arguments and
results in its own language's types, and nothing else.
Usage: check_declarations.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

SOURCE = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
CORE_COUNT = 31


def c_type(text):
    text = re.sub(r"\s+", " ", text.strip())
    text = re.sub(r"\s*\*", "*", text)
    return text


def header(name):
    """[(function, result, [(type, argument name)])] of one header."""
    text = (SOURCE / "include" / "quil" / name).read_text()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"^\s*#.*$", "", text, flags=re.M)
    found = []
    for m in re.finditer(r"QUIL_API\s+(.+?)\s*QUIL_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", text, re.S):
        result, function, arguments = c_type(m.group(1)), m.group(2), m.group(3).strip()
        params = []
        if arguments not in ("", "void"):
            for argument in arguments.split(","):
                a = re.match(r"(.*?)(\w+)\s*$", argument.strip())
                # A const argument is passed as the plain one in every binding.
                params.append((c_type(re.sub(r"^const\s+", "", a.group(1).strip())), a.group(2)))
        found.append((function, result, params))
    return found


CORE = header("quil.h")
EXTENSION = header("quil_ext.h")
SIGNATURES = CORE + EXTENSION
WRITTEN = {"buffer", "command", "data", "cells"}  # char*/void* arguments the library writes into


def struct_name(c, prefix):
    m = re.fullmatch(r"quil_(\w+)\*", c)
    if not m:
        return None
    return prefix + "".join(part.capitalize() for part in m.group(1).split("_"))


# ---- per language: the expected text of a C type ----------------------------------------

def csharp_arg(c, name):
    if c == "int":
        return {"int"}
    if c == "char*":
        return {"byte[]"} if name in WRITTEN else {"string"}
    if c == "const char*":
        return {"string"}
    if c in ("void*", "uint8_t*"):
        return {"byte[]", "IntPtr"}
    if c == "int*":
        return {"out int", "ref int"}
    s = struct_name(c, "Quil")
    return {f"ref {s}"} if s else set()


def csharp_result(c):
    return {"int": "int", "bool": "bool", "void": "void", "const char*": "IntPtr"}.get(c)


def pascal_arg(c, name):
    if c == "int":
        return {"Integer"}
    if c in ("char*", "const char*"):
        return {"PAnsiChar"}
    if c == "void*":
        return {"Pointer"}
    if c == "int*":
        return {"PInteger"}
    if c == "uint8_t*":
        return {"PByte"}
    s = struct_name(c, "TQuil")
    return {f"var {s}"} if s else set()


def pascal_result(c):
    return {"int": "Integer", "bool": "ByteBool", "void": None, "const char*": "PAnsiChar"}.get(c, "?")


def vb_arg(c, name):
    if c == "int":
        return {"ByVal Long"}
    if c in ("char*", "const char*"):
        return {"ByVal String"}
    if c == "int*":
        return {"ByRef Long"}
    return {"ByRef Any"}


def vb_result(c):
    return {"int": "Long", "bool": "Byte", "void": None, "const char*": "Long"}.get(c, "?")


def python_arg(c, name):
    simple = {"int": "_c_int", "char*": "_c_char_p", "const char*": "_c_char_p", "void*": "_c_void_p",
              "int*": "_c_int_p", "uint8_t*": "_c_u8_p"}
    if c in simple:
        return {simple[c]}
    s = struct_name(c, "Quil")
    return {f"ctypes.POINTER(S.{s})"} if s else set()


def python_result(c):
    return {"int": "_c_int", "bool": "_c_bool", "void": "None", "const char*": "_c_char_p"}.get(c)


# ---- per language: the declarations of a file --------------------------------------------

def parse_csharp(text):
    out = {}
    for line in text.splitlines():
        m = re.search(r"\[DllImport\(([^\]]*)\)\]\s*(\[return: MarshalAs\(UnmanagedType\.I1\)\]\s*)?"
                      r"public static extern (\S+) (\w+)\((.*)\);", line)
        if not m:
            continue
        result = m.group(3) + (" I1" if m.group(2) else "")
        args = [re.sub(r"\s+\w+$", "", a.strip()) for a in m.group(5).split(",") if a.strip()]
        out.setdefault(m.group(4), []).append((result, args, "CharSet.Ansi" in m.group(1)))
    return out


def parse_pascal(text):
    out = {}
    for m in re.finditer(r"^(function|procedure)\s+(\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;\s*stdcall;\s*external QuilLib;",
                         text, re.M):
        args = []
        for group in (m.group(3) or "").split(";"):
            group = group.strip()
            if not group:
                continue
            names, kind = group.rsplit(":", 1)
            var = names.strip().startswith("var ")
            for _ in names.replace("var ", "").split(","):
                args.append(("var " if var else "") + kind.strip())
        result = m.group(4) if m.group(1) == "function" else None
        out.setdefault(m.group(2), []).append((result, args))
    return out


def parse_vb(text):
    out = {}
    for m in re.finditer(r'^Public Declare (Function|Sub) (\w+) Lib "quil\.dll" \(([^)]*)\)(?: As (\w+))?\s*$', text, re.M):
        args = []
        for a in m.group(3).split(","):
            a = a.strip()
            if a:
                p = re.fullmatch(r"(ByVal|ByRef) \w+ As (\w+)", a)
                args.append(f"{p.group(1)} {p.group(2)}" if p else a)
        out.setdefault(m.group(2), []).append((m.group(4) if m.group(1) == "Function" else None, args))
    return out


def parse_python(text):
    out = {}
    for m in re.finditer(r'^\s*\("(\w+)", ([^,\[]+), \[(.*)\]\),\s*$', text, re.M):
        args = [a.strip() for a in m.group(3).split(",") if a.strip()]
        out.setdefault(m.group(1), []).append((m.group(2).strip(), args))
    return out


def compare(label, declared, expect_result, expect_arg, signatures, extra_check=None):
    problems = []
    for function, result, params in signatures:
        found = declared.get(function, [])
        if len(found) != 1:
            problems.append(f"{label}: {function} declared {len(found)} times")
            continue
        got_result, got_args = found[0][0], found[0][1]
        want_result = expect_result(result)
        if got_result != want_result:
            problems.append(f"{label}: {function} returns {got_result}, the header says {result} ({want_result})")
        if len(got_args) != len(params):
            problems.append(f"{label}: {function} takes {len(got_args)} arguments, the header {len(params)}")
            continue
        for index, ((c, name), got) in enumerate(zip(params, got_args), start=1):
            if got not in expect_arg(c, name):
                problems.append(f"{label}: {function} argument {index} ({c} {name}) is {got!r}, "
                                f"expected one of {sorted(expect_arg(c, name))}")
        if extra_check:
            problems += extra_check(function, params, found[0])
    names = {s[0] for s in signatures}
    for function in declared:
        if function not in names:
            problems.append(f"{label}: {function} is not in the headers")
    return problems


def csharp_extra(function, params, declaration):
    uses_string = any(a == "string" for a in declaration[1])
    if uses_string and not declaration[2]:
        return [f"C#: {function} passes a string without CharSet.Ansi"]
    return []


def main():
    problems = []
    if len(CORE) != CORE_COUNT:
        problems.append(f"quil.h declares {len(CORE)} functions, not {CORE_COUNT}")
    if not EXTENSION:
        problems.append("quil_ext.h declares no function")

    cs = parse_csharp((SOURCE / "bindings/csharp/Quil.cs").read_text())
    problems += compare("C#", cs, lambda c: csharp_result(c) + (" I1" if c == "bool" else "")
                        if csharp_result(c) else None, csharp_arg, SIGNATURES, csharp_extra)

    pas = parse_pascal((SOURCE / "bindings/pascal/quil.pas").read_text())
    pas_ext = parse_pascal((SOURCE / "bindings/pascal/quilext.pas").read_text())
    problems += compare("Pascal quil.pas", pas, pascal_result, pascal_arg, CORE)
    problems += compare("Pascal quilext.pas", pas_ext, pascal_result, pascal_arg, EXTENSION)

    vb = parse_vb((SOURCE / "bindings/vb6/quil.bas").read_text())
    problems += compare("VB6", vb, vb_result, vb_arg, SIGNATURES)

    py = parse_python((SOURCE / "python/quil/_lib.py").read_text())
    problems += compare("Python", py, python_result, python_arg, SIGNATURES)

    for problem in problems:
        print(problem)
    print(f"{len(SIGNATURES)} signatures ({len(CORE)} + {len(EXTENSION)}) against C#, Pascal, VB6, Python: "
          + ("ok" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
