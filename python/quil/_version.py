"""The package's version: the library's version, which the top CMakeLists.txt defines.

A test compares the two, so a release that changes one without the other fails its build.
"""

__version__ = "0.2.0"
