#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "app/decode/image.h"
#include "base/result.h"

namespace mirvo::decode {

/// Checks a source file and reads only its header: width, height and file length.
Result<ProbeInfo> probe_image(const std::filesystem::path& path);

/// The format of a file from its first bytes.
SourceKind sniff_format(std::span<const std::uint8_t> head);

/// Each side 1..kMaxImageSide and at most kMaxImagePixels pixels; else "img.err.broken" or
/// "img.err.too_big|w|h".
Result<void> check_dimensions(std::uint32_t width, std::uint32_t height);

}  // namespace mirvo::decode
