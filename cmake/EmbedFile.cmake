# Turns files into C++ sources so the program carries them without reading the disk.
#
# As a function: mirvo_embed_file(<target> <symbol> <file>) adds a generated .cpp to <target>
# that defines `extern const char <symbol>[]` (the bytes plus a trailing NUL) and
# `extern const std::size_t <symbol>Size` (the byte count without that NUL), in namespace
# mirvo::embedded. The source is regenerated whenever the file changes.
#
# As a script (cmake -P): reads EMBED_IN and writes EMBED_OUT defining EMBED_SYMBOL.

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${EMBED_IN}" hex HEX)
    string(LENGTH "${hex}" hex_len)
    math(EXPR size "${hex_len} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    # Break the initialiser into lines of 16 bytes for readable diffs of the generated file.
    string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
    file(WRITE "${EMBED_OUT}.new"
        "// Generated from ${EMBED_IN}; do not edit.\n"
        "#include <cstddef>\n\n"
        "namespace mirvo::embedded {\n"
        "extern const char ${EMBED_SYMBOL}[];\n"
        "extern const std::size_t ${EMBED_SYMBOL}Size;\n"
        "const char ${EMBED_SYMBOL}[] = {\n    ${bytes}'\\0'};\n"
        "const std::size_t ${EMBED_SYMBOL}Size = ${size};\n"
        "}  // namespace mirvo::embedded\n")
    file(COPY_FILE "${EMBED_OUT}.new" "${EMBED_OUT}" ONLY_IF_DIFFERENT)
    file(REMOVE "${EMBED_OUT}.new")
    return()
endif()

set(MIRVO_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(mirvo_embed_file target symbol file)
    get_filename_component(abs "${file}" ABSOLUTE)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND "${CMAKE_COMMAND}" -DEMBED_IN=${abs} -DEMBED_OUT=${out} -DEMBED_SYMBOL=${symbol}
                -P "${MIRVO_EMBED_SCRIPT}"
        DEPENDS "${abs}" "${MIRVO_EMBED_SCRIPT}"
        COMMENT "Embedding ${file}"
        VERBATIM)
    target_sources(${target} PRIVATE "${out}")
endfunction()
