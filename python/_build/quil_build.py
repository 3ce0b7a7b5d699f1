"""The package's build backend: setuptools' own.

pip builds in an isolated environment and would fetch setuptools and wheel from the network for
it. When that environment has no setuptools, the interpreter's system packages (Debian's
python3-setuptools and python3-wheel) are taken instead, so that `pip install ./python` works
offline.
"""

import sys
import sysconfig

try:
    import setuptools  # noqa: F401
except ImportError:
    for scheme in ("deb_system", "posix_prefix", "nt"):
        if scheme in sysconfig.get_scheme_names():
            path = sysconfig.get_path("purelib", scheme)
            if path not in sys.path:
                sys.path.append(path)
    import setuptools  # noqa: F401

from setuptools import build_meta as _meta
from setuptools.build_meta import *  # noqa: F401,F403


def _available(requirements):
    # Ask pip only for what the interpreter does not already have.
    missing = []
    for requirement in requirements:
        name = requirement.split(";")[0].split(">")[0].split("<")[0].split("=")[0].strip()
        try:
            __import__(name)
        except ImportError:
            missing.append(requirement)
    return missing


def get_requires_for_build_wheel(config_settings=None):
    return _available(_meta.get_requires_for_build_wheel(config_settings))


def get_requires_for_build_sdist(config_settings=None):
    return _available(_meta.get_requires_for_build_sdist(config_settings))
