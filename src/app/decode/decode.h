#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/decode/image.h"
#include "base/result.h"

namespace mirvo::decode {

/// Decodes a whole source file to straight-alpha RGBA with its ICC, EXIF and orientation.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> file);

/// decode_image for pictures shown small: a JPEG may come out at 1/2, 1/4 or 1/8 of its
/// stored size (the decoder's DCT scaling), as far as its longer side stays at least
/// `min_long_side`; other formats decode at full size. Never for the batch or the preview,
/// whose callers rely on the probed size.
Result<DecodedImage> decode_image_reduced(std::span<const std::uint8_t> file,
                                          std::uint32_t min_long_side);

/// The EXIF block without a leading "Exif\0\0".
std::span<const std::uint8_t> strip_exif_header(std::span<const std::uint8_t> exif);

/// The EXIF Orientation value (1..8) of a block starting at its TIFF header; 1 when absent or
/// unusable.
std::uint8_t read_exif_orientation(std::span<const std::uint8_t> exif);

}  // namespace mirvo::decode
