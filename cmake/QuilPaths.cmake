# Where an installation puts the samples and the documents, for the programs' help: a header
# in the build tree (quil_paths.h). The Debian packages put the documents of quil-tools in
# /usr/share/doc/quil-tools (debian/rules sets QUIL_DOC_DIR).
include_guard(GLOBAL)
include(GNUInstallDirs)
set(QUIL_DATA_DIR "${CMAKE_INSTALL_FULL_DATADIR}/quil" CACHE PATH
    "Where the samples are installed, as the programs' help names them")
set(QUIL_DOC_DIR "${CMAKE_INSTALL_FULL_DOCDIR}" CACHE PATH
    "Where the documents are installed, as the programs' help names them")
set(QUIL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quil_paths.h.in ${QUIL_GENERATED_DIR}/quil_paths.h @ONLY)
