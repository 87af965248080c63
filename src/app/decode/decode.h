#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/decode/image.h"
#include "base/result.h"

namespace mirvo::decode {

/// Decodes a whole source file to straight-alpha RGBA with its ICC, EXIF and orientation.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> file);

/// The EXIF block without a leading "Exif\0\0".
std::span<const std::uint8_t> strip_exif_header(std::span<const std::uint8_t> exif);

/// The EXIF Orientation value (1..8) of a block starting at its TIFF header; 1 when absent or
/// unusable.
std::uint8_t read_exif_orientation(std::span<const std::uint8_t> exif);

}  // namespace mirvo::decode
