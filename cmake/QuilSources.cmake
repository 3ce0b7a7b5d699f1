# Sources of the library: every .cpp of the rooms, with the files of the other platform left out.
# A platform file is named *_posix.cpp or *_win32.cpp.
file(GLOB QUIL_CORE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/base/*.cpp
    ${PROJECT_SOURCE_DIR}/src/port/*.cpp
    ${PROJECT_SOURCE_DIR}/src/protocol/*.cpp
    ${PROJECT_SOURCE_DIR}/src/form/*.cpp
    ${PROJECT_SOURCE_DIR}/src/recognition/*.cpp
    ${PROJECT_SOURCE_DIR}/src/api/*.cpp)
list(FILTER QUIL_CORE_SOURCES EXCLUDE REGEX "/src/api/exports\\.cpp$")
if(WIN32)
    list(FILTER QUIL_CORE_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
else()
    list(FILTER QUIL_CORE_SOURCES EXCLUDE REGEX "_win32\\.cpp$")
endif()
set(QUIL_EXPORT_SOURCES ${PROJECT_SOURCE_DIR}/src/api/exports.cpp)
