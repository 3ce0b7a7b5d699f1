# quil.lib, the import library for Visual C++, proven the way a Visual C++ user meets it: a
# program compiled for the MSVC ABI (clang) and linked with lld-link against quil.lib and a
# kernel32 import library alone, then run under wine beside quil.dll.
find_program(QUIL_CLANG NAMES clang-14 clang REQUIRED)
find_program(QUIL_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(msvc_target i686-pc-windows-msvc)
    set(msvc_machine x86)
    set(kernel32 "GetStdHandle@4\n    WriteFile@20\n    ExitProcess@4")
else()
    set(msvc_target x86_64-pc-windows-msvc)
    set(msvc_machine x64)
    set(kernel32 "GetStdHandle\n    WriteFile\n    ExitProcess")
endif()
set(msvc_dir ${CMAKE_CURRENT_BINARY_DIR}/msvc)
set(msvc_exe ${PROJECT_BINARY_DIR}/bin/quil_msvc_import_test.exe)
file(WRITE ${msvc_dir}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n    ${kernel32}\n")
add_custom_command(OUTPUT ${msvc_exe}
    COMMAND ${QUIL_LLVM_DLLTOOL} ${QUIL_DLLTOOL_ARGS} -d ${msvc_dir}/kernel32.def
            -l ${msvc_dir}/kernel32.lib
    COMMAND ${QUIL_CLANG} --target=${msvc_target} -ffreestanding -fno-builtin -Wall -Wextra
            -Werror -O1 -I${PROJECT_SOURCE_DIR}/include -c
            ${CMAKE_CURRENT_SOURCE_DIR}/msvc_import_test.c -o ${msvc_dir}/msvc_import_test.obj
    COMMAND ${QUIL_LLD_LINK} /nologo /machine:${msvc_machine} /subsystem:console /entry:start
            /nodefaultlib /out:${msvc_exe} ${msvc_dir}/msvc_import_test.obj ${QUIL_MSVC_LIB}
            ${msvc_dir}/kernel32.lib
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/msvc_import_test.c ${QUIL_MSVC_LIB}
            ${PROJECT_SOURCE_DIR}/include/quil/quil.h
    VERBATIM)
add_custom_target(quil_msvc_import_test ALL DEPENDS ${msvc_exe})
add_dependencies(quil_msvc_import_test quil quil_msvc_lib)
add_test(NAME msvc_import COMMAND wine ${msvc_exe})
set_tests_properties(msvc_import PROPERTIES ENVIRONMENT "${QUIL_WINE_ENVIRONMENT}" TIMEOUT 300
    PASS_REGULAR_EXPRESSION "PASS 31 imports")
