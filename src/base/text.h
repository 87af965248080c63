#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirvo {

/// The text in Unicode normalisation form C. Invalid UTF-8 is first replaced by U+FFFD.
std::string to_nfc(std::string_view utf8);

/// The text without Unicode White_Space characters at either end.
std::string trim_white_space(std::string_view utf8);

/// Full Unicode lower-casing in the root locale ("ẞ" -> "ß", "İ" -> "i̇").
std::string to_lower_full(std::string_view utf8);

/// Number of code points (an invalid byte counts as one).
std::size_t code_point_count(std::string_view utf8);

/// The first `n` code points of the text.
std::string cut_code_points(std::string_view utf8, std::size_t n);

/// The longest prefix of at most `max_bytes` bytes that ends on a code-point boundary.
std::string cut_bytes_at_code_point(std::string_view utf8, std::size_t max_bytes);

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// The text with every C0 control character and DEL written as a visible escape: "\n", "\r",
/// "\t", and "\x" with two lower-case hex digits for the others ("\x1b"). Everything else,
/// backslashes included, is kept. Such a text prints on one line and sends no terminal command.
std::string escape_controls(std::string_view text);

/// A path's bytes as UTF-8 text for JSON and messages (Linux paths are bytes).
std::string path_to_utf8(const std::filesystem::path& p);

/// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

/// Decodes the code point at `i` and advances `i`; an invalid byte gives U+FFFD and one step.
char32_t next_code_point(std::string_view utf8, std::size_t& i);

/// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace mirvo
