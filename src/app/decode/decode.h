#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/decode/image.h"
#include "base/bytes.h"
#include "base/result.h"

namespace mirvo::decode {

/// Decodes a whole source file to straight-alpha RGBA with its ICC, EXIF and orientation.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> file);

/// The EXIF block without a leading "Exif\0\0".
std::span<const std::uint8_t> strip_exif_header(std::span<const std::uint8_t> exif);

/// Where the Orientation value of an EXIF block sits.
struct ExifOrientationEntry {
    std::size_t value_at = 0;             ///< Offset of the 16-bit value in the block.
    ByteOrder order = ByteOrder::Little;  ///< The block's byte order.
    std::uint16_t value = 0;              ///< The value as stored, not necessarily 1..8.
};

/// The Orientation entry of a block starting at its TIFF header: the first entry of the first
/// directory with tag 274, type SHORT and count 1 (malformed entries of that tag are passed
/// over); nothing when there is none inside the block. The reader and the writer of the tag
/// both go through it, so the entry rewritten is always the one that was read.
std::optional<ExifOrientationEntry> find_exif_orientation(std::span<const std::uint8_t> exif);

/// The EXIF Orientation value (1..8) of a block starting at its TIFF header; 1 when absent or
/// unusable.
std::uint8_t read_exif_orientation(std::span<const std::uint8_t> exif);

}  // namespace mirvo::decode
