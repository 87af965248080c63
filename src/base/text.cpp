/*
 * Decodes, cleans, cuts and escapes UTF-8 text, using ICU for decoding and Unicode data. Most of
 * the functions walk a byte string by passing an offset to next_code_point, which moves it past
 * what it read. Normalising and lower-casing go through ICU's UTF-16 strings and repair the input
 * with lossy_utf8 first. Trimming and cutting instead return slices of the original bytes, so
 * ill-formed input stays ill-formed there.
 */
#include "base/text.h"

#include <memory>
#include <vector>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace mirvo {

// The caller must keep i below utf8.size(), because the macro reads a byte before it checks any
// bound. It moves on by at least one byte even on bad input, so loops over i end.
char32_t next_code_point(std::string_view utf8, std::size_t& i) {
    UChar32 c = 0;
    auto len = static_cast<int32_t>(utf8.size());
    auto pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), pos, len, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t cp) {
    uint8_t buf[4];
    int32_t n = 0;
    UBool err = false;
    U8_APPEND(buf, n, 4, static_cast<UChar32>(cp), err);
    // Surrogates and values above U+10FFFF have no UTF-8 form; out is then left unchanged.
    if (err) return;
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        UChar32 c = 0;
        auto len = static_cast<int32_t>(bytes.size());
        auto pos = static_cast<int32_t>(i);
        U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), pos, len, c);
        if (c < 0) return false;
        i = static_cast<std::size_t>(pos);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // U+FFFD takes three bytes, so a lone bad byte grows the text by two; the spare 8 bytes cover
    // four of them.
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) append_utf8(out, next_code_point(bytes, i));
    return out;
}

std::string escape_controls(std::string_view text) {
    const auto is_control = [](char c) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as controls and multi-byte characters would be escaped.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    };
    std::size_t at = 0;
    while (at < text.size() && !is_control(text[at]))
        ++at;
    if (at == text.size())
        return std::string(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(text.substr(0, at));
    out.reserve(text.size() + 8);
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (!is_control(c)) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            // The high half comes first: 0x1b gives digits 1 and 11, written "\x1b".
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string path_to_utf8(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

bool is_white_space(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

std::string to_nfc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Made before the status check so that both failure returns give valid, though unnormalised,
    // text.
    std::string clean = lossy_utf8(utf8);
    if (U_FAILURE(status)) return clean;
    icu::UnicodeString src = icu::UnicodeString::fromUTF8(clean);
    icu::UnicodeString dst = nfc->normalize(src, status);
    if (U_FAILURE(status)) return clean;
    std::string out;
    dst.toUTF8String(out);
    return out;
}

std::string trim_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        // Decoding moves a copy of the offset, so begin stays on the first character to keep.
        if (!is_white_space(next_code_point(utf8, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < utf8.size()) {
        char32_t cp = next_code_point(utf8, i);
        // The end moves only past characters that are not white space, so inner spaces survive: "
        // a b " gives begin 2 and end 5, hence "a b". Text of white space alone leaves end at
        // begin and gives an empty string.
        if (!is_white_space(cp)) end = i;
    }
    return std::string(utf8.substr(begin, end - begin));
}

std::string to_lower_full(std::string_view utf8) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(lossy_utf8(utf8));
    // The root locale keeps the result independent of the user's language, such as the Turkish
    // rules for "I".
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::size_t code_point_count(std::string_view utf8) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        next_code_point(utf8, i);
        ++n;
    }
    return n;
}

std::string cut_code_points(std::string_view utf8, std::size_t n) {
    std::size_t i = 0;
    // Stops early when the text has fewer than n code points, which returns it whole.
    for (std::size_t k = 0; k < n && i < utf8.size(); ++k) next_code_point(utf8, i);
    return std::string(utf8.substr(0, i));
}

std::string cut_bytes_at_code_point(std::string_view utf8, std::size_t max_bytes) {
    if (utf8.size() <= max_bytes) return std::string(utf8);
    std::size_t i = 0;
    std::size_t last = 0;
    while (i < utf8.size()) {
        next_code_point(utf8, i);
        // The code point that crosses the limit is dropped whole: "aé" is three bytes, so a limit
        // of 2 gives "a".
        if (i > max_bytes) break;
        last = i;
    }
    return std::string(utf8.substr(0, last));
}

}  // namespace mirvo
