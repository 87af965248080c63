#pragma once

// Unsigned numbers of file formats stored in a fixed byte order: big-endian (PNG, ICC, ISO
// boxes, TrueType, JPEG segments), little-endian (BMP, GIF, RIFF/WebP) or either, as a TIFF
// header says ("II" or "MM", EXIF). The callers have checked that the bytes are there: these
// only assemble and spread them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirvo {

/// The byte order of a structure that names its own (TIFF, EXIF).
enum class ByteOrder : bool { Little = false, Big = true };

/// A 16-bit big-endian number at `p`.
constexpr std::uint16_t load_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((unsigned{p[0]} << 8) | unsigned{p[1]});
}
/// A 24-bit big-endian number at `p`.
constexpr std::uint32_t load_be24(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}
/// A 32-bit big-endian number at `p`.
constexpr std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
/// A 16-bit little-endian number at `p`.
constexpr std::uint16_t load_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(unsigned{p[0]} | (unsigned{p[1]} << 8));
}
/// A 24-bit little-endian number at `p`.
constexpr std::uint32_t load_le24(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}
/// A 32-bit little-endian number at `p`.
constexpr std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

/// The same at byte `at` of `b`.
constexpr std::uint16_t load_be16(std::span<const std::uint8_t> b, std::size_t at) {
    return load_be16(b.data() + at);
}
constexpr std::uint32_t load_be32(std::span<const std::uint8_t> b, std::size_t at) {
    return load_be32(b.data() + at);
}
constexpr std::uint16_t load_le16(std::span<const std::uint8_t> b, std::size_t at) {
    return load_le16(b.data() + at);
}
constexpr std::uint32_t load_le32(std::span<const std::uint8_t> b, std::size_t at) {
    return load_le32(b.data() + at);
}

/// A 16-bit number at byte `at` of `b` in the byte order `order`.
constexpr std::uint16_t load_u16(ByteOrder order, std::span<const std::uint8_t> b, std::size_t at) {
    return order == ByteOrder::Big ? load_be16(b, at) : load_le16(b, at);
}
/// A 32-bit number at byte `at` of `b` in the byte order `order`.
constexpr std::uint32_t load_u32(ByteOrder order, std::span<const std::uint8_t> b, std::size_t at) {
    return order == ByteOrder::Big ? load_be32(b, at) : load_le32(b, at);
}

/// Writes a 16-bit number at `p` in the byte order `order`.
constexpr void store_u16(ByteOrder order, std::uint8_t* p, std::uint16_t v) {
    const auto hi = static_cast<std::uint8_t>(v >> 8);
    const auto lo = static_cast<std::uint8_t>(v & 0xFFu);
    p[0] = order == ByteOrder::Big ? hi : lo;
    p[1] = order == ByteOrder::Big ? lo : hi;
}
/// Writes a 32-bit big-endian number at `p`.
constexpr void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
/// Writes a 32-bit little-endian number at `p`.
constexpr void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

/// Appends a 32-bit big-endian number.
inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    store_be32(out.data() + at, v);
}
/// Appends the low 24 bits of `v`, little-endian.
inline void append_le24(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
}
/// Appends a 32-bit little-endian number.
inline void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    store_le32(out.data() + at, v);
}

}  // namespace mirvo
