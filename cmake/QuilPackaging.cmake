# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place, and what the Debian packages (debian/) split up:
# libquil.so with its soname and version, quil/quil.h and quil/quil_ext.h, the scan library
# libquil-scan.so with quil/quil_scan.h and quil-scan.pc, the quil and
# quil-sim programs, the pkg-config file quil.pc, the CMake package quil (target quil::quil),
# the sample forms, decks and jobs in share/quil, the documents and the licence.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUIL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quil)
target_include_directories(quil PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS quil EXPORT quilTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quil/quil.h ${PROJECT_SOURCE_DIR}/include/quil/quil_ext.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quil)
install(TARGETS quil_scan_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quil/quil_scan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quil)
# quil finds libquil-scan.so.0 through the system's search under /usr; anywhere else through
# its own place.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set_target_properties(quil_tool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
install(TARGETS quil_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quil-sim)
    install(TARGETS quil-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT quilTargets NAMESPACE quil:: DESTINATION ${QUIL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quilConfig.cmake.in
    ${PROJECT_BINARY_DIR}/quilConfig.cmake INSTALL_DESTINATION ${QUIL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quilConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quilConfig.cmake ${PROJECT_BINARY_DIR}/quilConfigVersion.cmake
    DESTINATION ${QUIL_CMAKE_DIR})

# quil.pc lies in LIBDIR/pkgconfig: one ".." per component of LIBDIR, and one for pkgconfig.
string(REPLACE "/" ";" QUIL_LIBDIR_PARTS "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(QUIL_PC_TO_PREFIX "")
foreach(part IN LISTS QUIL_LIBDIR_PARTS)
    string(APPEND QUIL_PC_TO_PREFIX "../")
endforeach()
string(REGEX REPLACE "/$" "" QUIL_PC_TO_PREFIX "${QUIL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/quil.pc.in ${PROJECT_BINARY_DIR}/quil.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/quil-scan.pc.in ${PROJECT_BINARY_DIR}/quil-scan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quil.pc ${PROJECT_BINARY_DIR}/quil-scan.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Samples for the programs: forms, the virtual reader's decks, job files.
foreach(sample forms decks jobs)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/examples/${sample})
        install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/${sample} DESTINATION ${CMAKE_INSTALL_DATADIR}/quil)
    endif()
endforeach()

file(GLOB QUIL_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${QUIL_DOCS}
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION ${CMAKE_INSTALL_DOCDIR})
