# The Python package: `cmake --install` puts python/quil into the Python site directory of the
# prefix, with a note of where the library went so that the package finds it there.
#   prefix /usr          -> lib/python3/dist-packages (Debian's directory for every Python 3)
#   any other prefix     -> lib/python3.X/dist-packages on Debian, lib/python3.X/site-packages elsewhere
# QUIL_PYTHON_SITE_DIR (relative to the prefix, or absolute) chooses another directory;
# -DQUIL_PYTHON_INSTALL=OFF leaves the package out (the Debian build makes python3-quil with
# pybuild instead, which finds the library through the system's own search).
# Debian's interpreter first: it is the one python3-pytest and python3-setuptools belong to.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)
option(QUIL_PYTHON_INSTALL "make install puts the Python package into the prefix" ON)
set(QUIL_PYTHON_SITE_DIR "" CACHE STRING "Where make install puts the Python package (empty: the prefix's site directory)")

set(QUIL_PYTHON_VERSIONED_SITE "")
if(Python3_Interpreter_FOUND)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c
        "import sys, sysconfig; deb = 'deb_system' in sysconfig.get_scheme_names(); print('lib/python%d.%d/%s' % (sys.version_info[0], sys.version_info[1], 'dist-packages' if deb else 'site-packages'))"
        OUTPUT_VARIABLE QUIL_PYTHON_VERSIONED_SITE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

if(QUIL_PYTHON_INSTALL AND (QUIL_PYTHON_VERSIONED_SITE OR QUIL_PYTHON_SITE_DIR))
    file(GLOB QUIL_PYTHON_FILES ${PROJECT_SOURCE_DIR}/python/quil/*.py ${PROJECT_SOURCE_DIR}/python/quil/py.typed)
    install(CODE "
        set(site \"${QUIL_PYTHON_SITE_DIR}\")
        if(site STREQUAL \"\")
            if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
                set(site lib/python3/dist-packages)
            else()
                set(site \"${QUIL_PYTHON_VERSIONED_SITE}\")
            endif()
        endif()
        if(NOT IS_ABSOLUTE \"\${site}\")
            set(site \"\${CMAKE_INSTALL_PREFIX}/\${site}\")
        endif()
        set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
        if(NOT IS_ABSOLUTE \"\${libdir}\")
            set(libdir \"\${CMAKE_INSTALL_PREFIX}/\${libdir}\")
        endif()
        file(WRITE \"${PROJECT_BINARY_DIR}/python/_paths.py\"
            \"\\\"\\\"\\\"Written by make install: where the library was installed.\\\"\\\"\\\"\\n\\nLIBRARY_DIR = \\\"\${libdir}\\\"\\n\")
        file(INSTALL ${QUIL_PYTHON_FILES} \"${PROJECT_BINARY_DIR}/python/_paths.py\"
            DESTINATION \"\${site}/quil\")
    ")
endif()
