# mirvo_library(<name> DEPS <targets...>): a static library of every .cpp in the calling folder.
function(mirvo_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(NOT sources)
        set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE mirvo_warnings)
endfunction()

# mirvo_test(<name> LABEL <label> DEPS <targets...> [DIRS <folders>]): one gtest binary of every
# *_test.cpp in the given folders (default: the calling folder), with the layer's ctest label.
function(mirvo_test name)
    cmake_parse_arguments(ARG "" "LABEL" "DEPS;DIRS" ${ARGN})
    if(NOT ARG_DIRS)
        set(ARG_DIRS "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB found CONFIGURE_DEPENDS "${dir}/*_test.cpp")
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock
                                          mirvo_warnings)
    target_compile_definitions(${name} PRIVATE
        MIRVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MIRVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}
        PROPERTIES LABELS ${ARG_LABEL}
        DISCOVERY_TIMEOUT 60)
endfunction()
