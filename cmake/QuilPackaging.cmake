# What `cmake --install` puts in place for applications, and the Debian package built from it:
# libquil.so with its soname and version, quil/quil.h, the quil and quil-sim programs, the
# pkg-config file quil.pc and the CMake package quil (target quil::quil).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUIL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quil)
target_include_directories(quil PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS quil EXPORT quilTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quil/quil.h ${PROJECT_SOURCE_DIR}/include/quil/quil_ext.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quil)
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
install(FILES ${PROJECT_BINARY_DIR}/quil.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/docs/cli.md ${PROJECT_SOURCE_DIR}/docs/packaging.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quil)
set(CPACK_PACKAGE_VENDOR "quil")
set(CPACK_PACKAGE_CONTACT "quil developers <quil@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver library and tools for the QUIL optical mark readers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libpng16-16")
# The USB port loads libftdi1 when it is there; serial readers need nothing more.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libftdi1-2")
include(CPack)
