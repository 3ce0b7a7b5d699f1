"""The package's build backend and what it declares."""

import ast
import base64
import hashlib
import os
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(HERE / "_build"))
import quil_build  # noqa: E402

OLDEST = (3, 8)  # requires-python's lower bound


def test_the_fallback_reader_of_pyproject_agrees_with_tomllib():
    tomllib = pytest.importorskip("tomllib")
    text = (HERE / "pyproject.toml").read_text()
    saved = sys.modules.get("tomllib")
    sys.modules["tomllib"] = None  # as on Python before 3.11
    try:
        ours = quil_build.read_pyproject(text)
    finally:
        sys.modules["tomllib"] = saved
    assert ours == tomllib.loads(text)
    project = ours["project"]
    assert project["requires-python"] == ">=%d.%d" % OLDEST
    assert any(d.startswith("tomli") and "3.11" in d for d in project["dependencies"])


def test_every_module_is_written_for_the_oldest_python_declared():
    for path in sorted((HERE / "quil").glob("*.py")) + [HERE / "_build" / "quil_build.py"]:
        ast.parse(path.read_text(), str(path), feature_version=OLDEST)


def _record_is_true(archive):
    rows = [line.split(",") for line in archive.read(
        f"quil-{quil_build.version()}.dist-info/RECORD").decode().splitlines()]
    for name, digest, size in rows:
        if name.endswith("RECORD"):
            continue
        data = archive.read(name)
        want = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert (digest, size) == (f"sha256={want}", str(len(data))), name
    return {row[0] for row in rows}


def test_wheel_sdist_and_editable(tmp_path):
    version = quil_build.version()
    wheel = tmp_path / quil_build.build_wheel(str(tmp_path))
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        assert _record_is_true(archive) == names
        assert {"quil/__init__.py", "quil/py.typed", "quil/reader.py"} <= names
        assert not [n for n in names if "__pycache__" in n or n.startswith(("tests/", "_build/"))]
        meta = archive.read(f"quil-{version}.dist-info/METADATA").decode()
    assert f"Version: {version}\n" in meta and "Requires-Python: >=3.8\n" in meta
    assert 'Requires-Dist: tomli >= 1.1; python_version < "3.11"' in meta

    sdist = tmp_path / quil_build.build_sdist(str(tmp_path))
    with tarfile.open(sdist) as archive:
        names = set(archive.getnames())
    base = f"quil-{version}"
    assert {f"{base}/PKG-INFO", f"{base}/pyproject.toml", f"{base}/_build/quil_build.py",
            f"{base}/quil/__init__.py"} <= names

    editable = tmp_path / "editable"
    editable.mkdir()
    with zipfile.ZipFile(editable / quil_build.build_editable(str(editable))) as archive:
        _record_is_true(archive)
        (pth,) = [n for n in archive.namelist() if n.endswith(".pth")]
        assert archive.read(pth).decode().strip() == str(HERE)


def test_pip_installs_offline_into_a_bare_virtual_environment(tmp_path):
    # Debian's interpreter, a venv without the system's site packages, no index: nothing to
    # fetch, nothing borrowed from the system.
    python = os.environ.get("QUIL_SYSTEM_PYTHON", "/usr/bin/python3")
    venv = tmp_path / "venv"
    made = subprocess.run([python, "-m", "venv", str(venv)], capture_output=True, text=True)
    if made.returncode != 0 and "ensurepip" in made.stdout + made.stderr:
        pytest.fail("python3 -m venv needs python3-venv (scripts/install-deps.sh test)")
    assert made.returncode == 0, made.stderr
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON"))}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1", PIP_NO_INDEX="1")
    pip = [str(venv / "bin" / "python"), "-m", "pip", "install", "-q"]
    where = "import quil; print(quil.__file__, quil.__version__)"
    for extra in ([], ["-e"]):
        done = subprocess.run(pip + extra + [str(HERE)], env=env, capture_output=True, text=True,
                              timeout=240)
        assert done.returncode == 0, done.stdout + done.stderr
        shown = subprocess.run([str(venv / "bin" / "python"), "-c", where], env=env, cwd=tmp_path,
                               capture_output=True, text=True, check=True).stdout.split()
        assert shown[1] == quil_build.version()
        inside = str(HERE / "quil") if extra else str(venv)
        assert shown[0].startswith(inside), shown
