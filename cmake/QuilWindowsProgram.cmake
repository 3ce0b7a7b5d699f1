# quil.exe: the program for Windows, over the libraries scripts/build-windows-deps.sh builds
# from Debian's sources (QUIL_WINDOWS_DEPS, set by the toolchain files).

# System headers that make a source file POSIX-only.
set(QUIL_POSIX_HEADERS
    "unistd|termios|fcntl|poll|pty|dlfcn|pthread|signal|spawn|dirent|sys/[a-z_]+|arpa/[a-z_]+|netinet/[a-z_]+")

# The neutral part of the virtual reader: the deck and raster readers the program and the tests
# use, and the frame encoder; the pty transport and the reader's main loop stay on POSIX.
file(GLOB QUIL_SIM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/*.cpp)
list(FILTER QUIL_SIM_SOURCES EXCLUDE REGEX "/(main|.*posix.*|.*pty.*)\\.cpp$")
set(sim_sources)
foreach(f IN LISTS QUIL_SIM_SOURCES)
    file(STRINGS ${f} posix REGEX "#[ \t]*include[ \t]*<(${QUIL_POSIX_HEADERS})\\.h>")
    if(NOT posix)
        list(APPEND sim_sources ${f})
    endif()
endforeach()
# The help names the samples and documents where the zip puts them, beside quil.exe.
set(QUIL_DATA_DIR "examples" CACHE STRING "Where the samples are, as the programs' help names them")
set(QUIL_DOC_DIR "doc" CACHE STRING "Where the documents are, as the programs' help names them")
include(${PROJECT_SOURCE_DIR}/cmake/QuilPaths.cmake)
add_library(quil_sim_core STATIC ${sim_sources})
target_include_directories(quil_sim_core PUBLIC ${PROJECT_SOURCE_DIR} ${QUIL_GENERATED_DIR})
target_link_libraries(quil_sim_core PUBLIC quil_core)

if(QUIL_WINDOWS_DEPS)
    add_subdirectory(tools/quil)
else()
    message(STATUS "quil.exe is not built: QUIL_WINDOWS_DEPS names no prefix "
                   "(scripts/build-windows-deps.sh makes one)")
endif()
