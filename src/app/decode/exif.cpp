#include <cstring>

#include "app/decode/decode.h"

namespace mirvo::decode {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kTypeShort = 3;

struct TiffReader {
    std::span<const std::uint8_t> b;
    bool little = true;

    std::uint32_t u16(std::size_t at) const {
        return little ? (std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8))
                      : ((std::uint32_t{b[at]} << 8) | std::uint32_t{b[at + 1]});
    }
    std::uint32_t u32(std::size_t at) const {
        return little ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
    }
};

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
    TiffReader r{exif, true};
    if (exif[0] == 'I' && exif[1] == 'I') {
        r.little = true;
    } else if (exif[0] == 'M' && exif[1] == 'M') {
        r.little = false;
    } else {
        return std::nullopt;
    }
    if (r.u16(2) != 42)
        return std::nullopt;
    const std::uint64_t ifd = r.u32(4);
    if (ifd + 2 > exif.size())
        return std::nullopt;
    const std::uint64_t count = r.u16(static_cast<std::size_t>(ifd));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = ifd + 2 + i * 12;
        if (at + 12 > exif.size())
            return std::nullopt;
        const auto e = static_cast<std::size_t>(at);
        if (r.u16(e) != kOrientationTag || r.u16(e + 2) != kTypeShort || r.u32(e + 4) != 1) {
            continue;
        }
        return ExifOrientationEntry{e + 8, !r.little, static_cast<std::uint16_t>(r.u16(e + 8))};
    }
    return std::nullopt;
}

std::uint8_t read_exif_orientation(std::span<const std::uint8_t> exif) {
    const auto entry = find_exif_orientation(exif);
    if (!entry || entry->value < 1 || entry->value > 8)
        return 1;
    return static_cast<std::uint8_t>(entry->value);
}

}  // namespace mirvo::decode
