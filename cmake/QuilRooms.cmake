# The rooms of the library as the build keeps them: one static library per room, each
# compiled against a view of its own that holds only the rooms it may include, and linked
# only with the rooms below it. A room that includes one it may not does not compile.
#
# A view is a directory of the build tree, rooms/<room>, with a link per visible room to its
# source folder. The recognition room sees only the protocol room's checksum: the rest of
# that room works over ports, which recognition never touches.
set(QUIL_VIEW_base base)
set(QUIL_VIEW_port base port)
set(QUIL_VIEW_protocol base port protocol)
set(QUIL_VIEW_form base form)
set(QUIL_VIEW_recognition base form recognition protocol/crc16.h)
set(QUIL_VIEW_api base port protocol form recognition api quil)
# The virtual reader is no room of the library, but is kept the same way (sim/CMakeLists.txt):
# it sees the port only through the protocol room's headers, and never the api room.
set(QUIL_VIEW_sim base port protocol form recognition sim)
set(QUIL_BELOW_port base)
set(QUIL_BELOW_protocol port)
set(QUIL_BELOW_form base)
set(QUIL_BELOW_recognition form protocol)
set(QUIL_BELOW_api port protocol form recognition)

set(QUIL_VIEWS ${PROJECT_BINARY_DIR}/rooms)
function(quil_make_view room)
    set(view ${QUIL_VIEWS}/${room})
    file(REMOVE_RECURSE ${view})
    file(MAKE_DIRECTORY ${view})
    foreach(item IN LISTS QUIL_VIEW_${room})
        if(item STREQUAL "quil")
            set(source ${PROJECT_SOURCE_DIR}/include/quil)
        elseif(item STREQUAL "sim")
            set(source ${PROJECT_SOURCE_DIR}/sim)
        else()
            set(source ${PROJECT_SOURCE_DIR}/src/${item})
        endif()
        get_filename_component(folder ${view}/${item} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        file(CREATE_LINK ${source} ${view}/${item} SYMBOLIC)
    endforeach()
endfunction()

add_library(quil_base INTERFACE)
quil_make_view(base)
quil_make_view(sim)
foreach(room IN LISTS QUIL_ROOMS)
    if(room STREQUAL "base")
        continue()
    endif()
    quil_make_view(${room})
    add_library(quil_${room} STATIC ${QUIL_${room}_SOURCES})
    # No include directory of the source tree: the view alone.
    target_include_directories(quil_${room} PRIVATE ${QUIL_VIEWS}/${room})
    set_target_properties(quil_${room} PROPERTIES
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(quil_${room} PRIVATE ${QUIL_CORE_DEFINITIONS})
    foreach(below IN LISTS QUIL_BELOW_${room})
        target_link_libraries(quil_${room} PRIVATE quil_${below})
    endforeach()
endforeach()
target_link_libraries(quil_port PRIVATE ${CMAKE_DL_LIBS})
