/*
 * Turns arbitrary text into a file name through ordered steps: compose and shorten, replace
 * forbidden characters, trim, guard reserved names, then fit the byte limit. Each step works on
 * the result of the one before.
 */
#include "app/opts/file_name.h"

#include <string_view>
#include <utility>

#include "base/text.h"

namespace mirvo::opts {
namespace {

bool becomes_hyphen(char32_t cp) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))
        return true;
    switch (cp) {
        case U'<':
        case U'>':
        case U':':
        case U'"':
        case U'/':
        case U'\\':
        case U'|':
        case U'?':
        case U'*':
            return true;
        default:
            return false;
    }
}

void drop_trailing_dots_and_spaces(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' '))
        s.pop_back();
}

bool is_reserved_device_name(std::string_view name) {
    // The name is judged up to its first dot, so "con.txt" counts as "CON"; with no dot, substr
    // takes everything.
    std::string head = trim_white_space(name.substr(0, name.find('.')));
    for (char& c : head) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL")
        return true;
    // Exactly one digit may follow: "COM1" matches, "COM10" has five characters and does not.
    return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) &&
           head[3] >= '0' && head[3] <= '9';
}

}  // namespace

std::string sanitize_file_name(std::string_view text, std::size_t max_bytes) {
    // Composing first makes "e" plus a combining acute count as one code point towards the 120.
    std::string composed = cut_code_points(to_nfc(text), 120);

    std::string mapped;
    mapped.reserve(composed.size());
    std::size_t i = 0;
    while (i < composed.size()) {
        char32_t cp = next_code_point(composed, i);
        append_utf8(mapped, becomes_hyphen(cp) ? U'-' : cp);
    }

    std::string name = trim_white_space(mapped);
    drop_trailing_dots_and_spaces(name);
    if (name.empty())
        return "anh";
    if (is_reserved_device_name(name)) {
        // Built by appending: g++ 12 warns falsely (-Wrestrict) on inserting at the front.
        std::string prefixed;
        prefixed.reserve(name.size() + 1);
        prefixed += '_';
        prefixed += name;
        name = std::move(prefixed);
    }

    // Measured after the prefix, since "_" adds a byte.
    if (name.size() > max_bytes) {
        name = cut_bytes_at_code_point(name, max_bytes);
        // The cut can expose a new trailing space or dot: "a b" cut to 2 bytes is "a ", then "a".
        drop_trailing_dots_and_spaces(name);
        if (name.empty())
            return "anh";
    }
    return name;
}

}  // namespace mirvo::opts
