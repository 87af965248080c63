# Compiles the page's style sheet: renderer/src/app.css with its one
# `@import "../app/styles.css";` line replaced by that file's text, written to renderer/app.css.
#   cmake -P cmake/compile_css.cmake              writes renderer/app.css when it differs
#   cmake -DCHECK=ON -P cmake/compile_css.cmake   fails when renderer/app.css is not the compiled sheet
cmake_minimum_required(VERSION 3.20)
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(source "${root}/renderer/src/app.css")
set(program "${root}/renderer/app/styles.css")
set(compiled "${root}/renderer/app.css")
set(import_line "@import \"../app/styles.css\";\n")

file(READ "${source}" text)
file(READ "${program}" rules)
string(FIND "${text}" "${import_line}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${source}: the line ${import_line} is missing")
endif()
string(LENGTH "${import_line}" import_length)
string(SUBSTRING "${text}" 0 ${at} head)
math(EXPR tail_at "${at} + ${import_length}")
string(SUBSTRING "${text}" ${tail_at} -1 tail)
set(result "${head}${rules}${tail}")

if(EXISTS "${compiled}")
    file(READ "${compiled}" current)
else()
    set(current "")
endif()
if(CHECK)
    if(NOT current STREQUAL result)
        message(FATAL_ERROR "renderer/app.css is not renderer/src/app.css with renderer/app/styles.css "
                            "inlined: run cmake -P cmake/compile_css.cmake and commit the result")
    endif()
    message(STATUS "renderer/app.css matches its sources")
elseif(NOT current STREQUAL result)
    file(WRITE "${compiled}" "${result}")
    message(STATUS "Wrote renderer/app.css")
endif()
