"""The package's build backend: the standard library alone.

The package is pure Python, so a wheel is a zip of its files with the metadata beside them, and
an sdist a tar of the sources. Nothing is fetched: `pip install ./python` works offline in any
fresh virtual environment. The hooks are those of PEP 517 (wheel, sdist) and PEP 660 (editable).
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "quil"
# Files of the package directory that go into the wheel.
PACKAGE_FILES = ("*.py", "py.typed")
# What the sdist holds beside the package, relative to ROOT.
SDIST_FILES = ("pyproject.toml", "README.md", "_build/quil_build.py")
TAG = "py3-none-any"
# Zip entries get a fixed date unless SOURCE_DATE_EPOCH names one, so builds are reproducible.
_EPOCH_DEFAULT = 315532800  # 1980-01-01, the earliest a zip can hold


class BuildError(RuntimeError):
    """pyproject.toml or the package's sources do not say what the build needs."""


# ---- pyproject.toml --------------------------------------------------------------------------


def _parse_value(text: str, where: str) -> Any:
    text = text.strip()
    if text.startswith("["):
        inner = text[1:-1] if text.endswith("]") else None
        if inner is None:
            raise BuildError(f"{where}: an array must end on its line or a later one with ]")
        return [_parse_value(item, where) for item in _split(inner) if item.strip()]
    if text.startswith("{"):
        if not text.endswith("}"):
            raise BuildError(f"{where}: an inline table must end with }}")
        table = {}
        for item in _split(text[1:-1]):
            if item.strip():
                key, _, value = item.partition("=")
                table[key.strip().strip('"')] = _parse_value(value, where)
        return table
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "\"'":
        body = text[1:-1]
        return body.encode("latin-1", "backslashreplace").decode("unicode_escape") if text[0] == '"' else body
    if text in ("true", "false"):
        return text == "true"
    raise BuildError(f"{where}: cannot read the value {text!r}")


def _split(text: str) -> List[str]:
    """Splits at the commas that are outside strings, arrays and tables."""
    parts, depth, quote, current = [], 0, "", ""
    for character in text:
        if quote:
            quote = "" if character == quote else quote
        elif character in "\"'":
            quote = character
        elif character in "[{":
            depth += 1
        elif character in "]}":
            depth -= 1
        elif character == "," and depth == 0:
            parts.append(current)
            current = ""
            continue
        current += character
    parts.append(current)
    return parts


def _strip_comment(line: str) -> str:
    quote = ""
    for index, character in enumerate(line):
        if quote:
            quote = "" if character == quote else quote
        elif character in "\"'":
            quote = character
        elif character == "#":
            return line[:index]
    return line


def read_pyproject(text: str) -> Dict[str, Any]:
    """The tables of pyproject.toml: tomllib where there is one, else the subset this file uses
    (tables, strings, booleans, arrays and inline tables of them)."""
    try:
        import tomllib
    except ImportError:
        pass
    else:
        return tomllib.loads(text)
    data: Dict[str, Any] = {}
    table = data
    pending = ""
    for number, raw in enumerate(text.splitlines(), start=1):
        line = _strip_comment(raw).strip()
        if pending:
            pending += " " + line
            if pending.count("[") > pending.count("]"):
                continue
            line, pending = pending, ""
        if not line:
            continue
        if line.startswith("[") and "=" not in line:
            table = data
            for part in line.strip("[]").split("."):
                table = table.setdefault(part.strip().strip('"'), {})
            continue
        key, equals, value = line.partition("=")
        if not equals:
            raise BuildError(f"pyproject.toml:{number}: not a key = value line")
        if value.strip().startswith("[") and value.count("[") > value.count("]"):
            pending = line
            continue
        table[key.strip().strip('"')] = _parse_value(value, f"pyproject.toml:{number}")
    if pending:
        raise BuildError("pyproject.toml: an array is not closed")
    return data


def _project() -> Dict[str, Any]:
    project = read_pyproject((ROOT / "pyproject.toml").read_text(encoding="utf-8")).get("project")
    if not isinstance(project, dict) or "name" not in project:
        raise BuildError("pyproject.toml has no [project] table with a name")
    return project


def version() -> str:
    """The package's version, from quil/_version.py (the library's, which CMake defines)."""
    text = (ROOT / PACKAGE / "_version.py").read_text(encoding="utf-8")
    match = re.search(r'^__version__ = "([0-9A-Za-z.+-]+)"$', text, re.MULTILINE)
    if not match:
        raise BuildError(f"{PACKAGE}/_version.py has no __version__ line")
    return match.group(1)


def metadata() -> str:
    """The core metadata (METADATA, PKG-INFO) of the package."""
    project = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {version()}"]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    license_text = project.get("license", {}).get("text")
    if license_text:
        lines.append(f"License: {license_text}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    body = ""
    readme = project.get("readme")
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        body = (ROOT / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + body


# ---- archives -----------------------------------------------------------------------------------


def _epoch() -> int:
    try:
        return max(_EPOCH_DEFAULT, int(os.environ.get("SOURCE_DATE_EPOCH", _EPOCH_DEFAULT)))
    except ValueError:
        return _EPOCH_DEFAULT


def package_files() -> List[Path]:
    """The package's files in a stable order."""
    directory = ROOT / PACKAGE
    found = {p for pattern in PACKAGE_FILES for p in directory.glob(pattern) if p.is_file()}
    if not found:
        raise BuildError(f"{directory} holds no package files")
    return sorted(found)


def _dist_info() -> str:
    return f"{_project()['name']}-{version()}.dist-info"


def _dist_info_files() -> List[Tuple[str, bytes]]:
    info = _dist_info()
    wheel = f"Wheel-Version: 1.0\nGenerator: quil_build\nRoot-Is-Purelib: true\nTag: {TAG}\n"
    return [
        (f"{info}/METADATA", metadata().encode("utf-8")),
        (f"{info}/WHEEL", wheel.encode("ascii")),
        (f"{info}/top_level.txt", f"{PACKAGE}\n".encode("ascii")),
    ]


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: str, entries: List[Tuple[str, bytes]]) -> str:
    name = f"{_project()['name']}-{version()}-{TAG}.whl"
    entries = entries + _dist_info_files()
    record = f"{_dist_info()}/RECORD"
    lines = [_record_line(n, d) for n, d in entries] + [f"{record},,"]
    entries.append((record, ("\n".join(lines) + "\n").encode("utf-8")))
    stamp = time.gmtime(_epoch())[:6]
    with zipfile.ZipFile(Path(directory) / name, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry, data in entries:
            info = zipfile.ZipInfo(entry, stamp)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return name


def _write_metadata(directory: str) -> str:
    target = Path(directory) / _dist_info()
    target.mkdir(parents=True, exist_ok=True)
    for name, data in _dist_info_files():
        (Path(directory) / name).write_bytes(data)
    return target.name


# ---- PEP 517 ------------------------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: Optional[dict] = None) -> str:
    return _write_metadata(metadata_directory)


def build_wheel(
    wheel_directory: str, config_settings: Optional[dict] = None, metadata_directory: Optional[str] = None
) -> str:
    entries = [(f"{PACKAGE}/{p.name}", p.read_bytes()) for p in package_files()]
    return _write_wheel(wheel_directory, entries)


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    base = f"{_project()['name']}-{version()}"
    files = [ROOT / f for f in SDIST_FILES] + package_files()
    name = f"{base}.tar.gz"
    epoch = _epoch()

    def add(archive: tarfile.TarFile, arcname: str, data: bytes) -> None:
        info = tarfile.TarInfo(f"{base}/{arcname}")
        info.size, info.mtime, info.mode = len(data), epoch, 0o644
        archive.addfile(info, io.BytesIO(data))

    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        add(archive, "PKG-INFO", metadata().encode("utf-8"))
        for path in files:
            add(archive, path.relative_to(ROOT).as_posix(), path.read_bytes())
    return name


# ---- PEP 660 ------------------------------------------------------------------------------------


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> List[str]:
    return []


def prepare_metadata_for_build_editable(metadata_directory: str, config_settings: Optional[dict] = None) -> str:
    return _write_metadata(metadata_directory)


def build_editable(
    wheel_directory: str, config_settings: Optional[dict] = None, metadata_directory: Optional[str] = None
) -> str:
    # A path file that puts the source directory on sys.path: edits take effect at once.
    line = f"{ROOT}\n".encode("utf-8")
    return _write_wheel(wheel_directory, [(f"__editable__.{_project()['name']}-{version()}.pth", line)])
