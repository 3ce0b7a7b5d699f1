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
