/*
 * Finds the Orientation entry by walking the first directory of a TIFF-structured EXIF block,
 * checking bounds before each read. Offsets count from the TIFF header, so a leading Exif header
 * must be stripped first.
 */
#include <cstring>

#include "app/decode/decode.h"
#include "base/bytes.h"

namespace mirvo::decode {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kTypeShort = 3;

}  // namespace

std::span<const std::uint8_t> strip_exif_header(std::span<const std::uint8_t> exif) {
    static constexpr std::uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= 6 && std::memcmp(exif.data(), kHeader, 6) == 0)
        return exif.subspan(6);
    return exif;
}

std::optional<ExifOrientationEntry> find_exif_orientation(std::span<const std::uint8_t> exif) {
    if (exif.size() < 8)
        return std::nullopt;
    ByteOrder order = ByteOrder::Little;
    if (exif[0] == 'I' && exif[1] == 'I') {
        order = ByteOrder::Little;
    } else if (exif[0] == 'M' && exif[1] == 'M') {
        order = ByteOrder::Big;
    } else {
        return std::nullopt;
    }
    if (load_u16(order, exif, 2) != 42)
        return std::nullopt;
    // Kept in 64 bits so that an offset near 4 GiB cannot wrap in the sums below and pass the
    // bounds checks.
    const std::uint64_t ifd = load_u32(order, exif, 4);
    if (ifd + 2 > exif.size())
        return std::nullopt;
    const std::uint64_t count = load_u16(order, exif, static_cast<std::size_t>(ifd));
    for (std::uint64_t i = 0; i < count; ++i) {
        // With the directory at 8, entry 1 starts at 8 + 2 + 12 = 22.
        const std::uint64_t at = ifd + 2 + i * 12;
        if (at + 12 > exif.size())
            return std::nullopt;
        const auto e = static_cast<std::size_t>(at);
        if (load_u16(order, exif, e) != kOrientationTag ||
            load_u16(order, exif, e + 2) != kTypeShort || load_u32(order, exif, e + 4) != 1) {
            continue;
        }
        // A single SHORT is stored in the entry itself, after tag, type and count (2 + 2 + 4
        // bytes).
        return ExifOrientationEntry{e + 8, order, load_u16(order, exif, e + 8)};
    }
    return std::nullopt;
}

std::uint8_t read_exif_orientation(std::span<const std::uint8_t> exif) {
    const auto entry = find_exif_orientation(exif);
    // A stored 0 or 9 is still found, but reads as 1.
    if (!entry || entry->value < 1 || entry->value > 8)
        return 1;
    return static_cast<std::uint8_t>(entry->value);
}

}  // namespace mirvo::decode
