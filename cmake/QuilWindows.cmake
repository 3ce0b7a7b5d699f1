# quil.dll: the export table comes from quil.def alone, with plain names on both architectures.
set(QUIL_DEF_FILE ${PROJECT_SOURCE_DIR}/src/api/quil.def)
set_target_properties(quil PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_sources(quil PRIVATE ${QUIL_DEF_FILE})
target_link_options(quil PRIVATE -static -Wl,--kill-at)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The decorations in quil.def must match the code exactly.
    target_link_options(quil PRIVATE -Wl,--disable-stdcall-fixup)
    # The linker's import library loses the decorations with --kill-at; callers that include
    # quil.h refer to _KQ_Installed@4 and so on, so build it from quil.def instead.
    find_program(QUIL_DLLTOOL NAMES ${QUIL_MINGW_TRIPLET}-dlltool dlltool REQUIRED)
    add_custom_command(TARGET quil POST_BUILD
        COMMAND ${QUIL_DLLTOOL} --kill-at --input-def ${QUIL_DEF_FILE} --dllname quil.dll
                --output-lib $<TARGET_LINKER_FILE:quil>
        VERBATIM)
else()
    # 64-bit code has no decorations; the linker matches KQ_Installed@4 to KQ_Installed.
    target_link_options(quil PRIVATE -Wl,--enable-stdcall-fixup)
endif()
set_property(TARGET quil APPEND PROPERTY LINK_DEPENDS ${QUIL_DEF_FILE})

# quil.lib: the import library for Visual C++ (and clang-cl, lld-link), made from quil.def.
# 32-bit: -k takes the decorations off the names the DLL exports, while the library still
# resolves the decorated references (_KQ_Installed@4) that callers compiled with quil.h make.
# 64-bit code has no decorations: the names are taken from quil.def without them.
find_program(QUIL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QUIL_DLLTOOL_ARGS -m i386 -k)
    set(QUIL_MSVC_DEF ${QUIL_DEF_FILE})
else()
    set(QUIL_DLLTOOL_ARGS -m i386:x86-64)
    set(QUIL_MSVC_DEF ${PROJECT_BINARY_DIR}/quil-plain.def)
    file(READ ${QUIL_DEF_FILE} def)
    string(REGEX REPLACE "@[0-9]+" "" def "${def}")
    file(WRITE ${QUIL_MSVC_DEF} "${def}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUIL_DEF_FILE})
endif()
set(QUIL_MSVC_LIB ${PROJECT_BINARY_DIR}/quil.lib)
add_custom_command(OUTPUT ${QUIL_MSVC_LIB}
    COMMAND ${QUIL_LLVM_DLLTOOL} ${QUIL_DLLTOOL_ARGS} -d ${QUIL_MSVC_DEF} -D quil.dll
            -l ${QUIL_MSVC_LIB}
    DEPENDS ${QUIL_DEF_FILE}
    VERBATIM)
add_custom_target(quil_msvc_lib ALL DEPENDS ${QUIL_MSVC_LIB})
