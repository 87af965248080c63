#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/decode/image.h"
#include "base/bytes.h"
#include "base/result.h"

namespace mirvo::decode {

/// Decodes a whole source file to straight-alpha RGBA with its ICC, EXIF and orientation.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> file);

/// A source read a band of rows at a time after its header, so that its size and metadata are
/// known before any pixel is decoded and its full size need never be held.
class RowDecoderPlatform {
public:
    virtual ~RowDecoderPlatform() = default;
    /// The image as decode_image gives it, but without its pixels (`pixels` stays empty).
    DecodedImage& image() { return image_; }
    /// Decodes the next `count` rows, top to bottom, into `out` (count * width * 4 bytes);
    /// after the last row the end of the file is read as well. Fails as decode_image would
    /// fail on the same data, and then for good.
    virtual Result<void> read_rows(std::uint8_t* out, std::uint32_t count) = 0;

protected:
    DecodedImage image_;
};

/// decode_image in two stages, for the formats whose decoder gives rows in order (JPEG): the
/// header now, the rows on demand. Null for any other format; fails where decode_image fails
/// before its first pixel.
Result<std::unique_ptr<RowDecoderPlatform>> open_rows(std::span<const std::uint8_t> file);

/// decode_image for pictures shown small: a JPEG may come out at 1/2, 1/4 or 1/8 of its
/// stored size (the decoder's DCT scaling), as far as its longer side stays at least
/// `min_long_side`; other formats decode at full size. Never for the batch or the preview,
/// whose callers rely on the probed size.
Result<DecodedImage> decode_image_reduced(std::span<const std::uint8_t> file,
                                          std::uint32_t min_long_side);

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
