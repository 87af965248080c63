#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirvo::opts {

/// Longest file name, in bytes, that Linux file systems accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;

/// Turns any UTF-8 text into a usable file or folder name; never fails. The text is composed
/// (NFC) and cut to 120 code points, control characters and < > : " / \ | ? * become "-", white
/// space is trimmed and trailing dots and spaces removed; an empty result is "anh", and a
/// reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9 before the first dot) gets a leading
/// "_". The result is finally cut to `max_bytes` bytes at a code-point boundary, so a caller that
/// appends an extension passes the room it leaves.
std::string sanitize_file_name(std::string_view text, std::size_t max_bytes = kMaxFileNameBytes);

}  // namespace mirvo::opts
