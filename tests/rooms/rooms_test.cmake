# Compiles one include at a time against a room's view (cmake/QuilRooms.cmake; the virtual
# reader has one too) and checks that the build lets a room include what it may and refuses
# what it may not.
# Run with -DCXX=<compiler> -DVIEWS=<build>/rooms -DWORK=<scratch folder>.
set(cases
    # room        include                         compiles
    "recognition  form/form_set.h                 yes"
    "recognition  protocol/crc16.h                yes"
    "recognition  protocol/exchange.h             no"
    "recognition  port/port.h                     no"
    "recognition  api/reader.h                    no"
    "form         base/bytes.h                    yes"
    "form         protocol/commands.h             no"
    "form         recognition/sheet_image.h       no"
    "port         protocol/line.h                 no"
    "protocol     port/port.h                     yes"
    "protocol     form/form_set.h                 no"
    "api          recognition/result.h            yes"
    "api          quil/quil_ext.h                 yes"
    "sim          recognition/result.h            yes"
    "sim          protocol/exchange.h             yes"
    "sim          api/reader.h                    no")
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
foreach(case IN LISTS cases)
    string(REGEX REPLACE " +" ";" fields "${case}")
    list(GET fields 0 room)
    list(GET fields 1 header)
    list(GET fields 2 expected)
    string(MAKE_C_IDENTIFIER "${room}_${header}" name)
    file(WRITE ${WORK}/${name}.cpp "#include \"${header}\"\n")
    execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${VIEWS}/${room} ${WORK}/${name}.cpp
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
        set(got yes)
    else()
        set(got no)
    endif()
    if(NOT got STREQUAL expected)
        message(SEND_ERROR "the ${room} room including ${header}: compiles ${got}, expected ${expected}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
if(failures EQUAL 0)
    message(STATUS "every room compiles what it may include and refuses the rest")
endif()
