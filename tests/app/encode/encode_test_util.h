#pragma once

// Small readers of the containers our encoders write, and in-memory pictures for their tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "app/decode/image.h"

namespace mirvo::encode::testing_util {

using Bytes = std::vector<std::uint8_t>;

/// A smooth, photo-like picture with deterministic noise of +-`noise`; alpha as a horizontal
/// ramp when `ramp_alpha`, else opaque.
inline decode::DecodedImage make_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1,
                                         bool ramp_alpha = false, int noise_amp = 3) {
    decode::DecodedImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(std::size_t{w} * h * 4);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise =
                static_cast<int>((state >> 8) % static_cast<std::uint32_t>(2 * noise_amp + 1)) -
                noise_amp;
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
            const auto clamp = [](int v) {
                return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            p[0] = clamp(static_cast<int>(x * 255 / (w > 1 ? w - 1 : 1)) + noise);
            p[1] = clamp(static_cast<int>(y * 255 / (h > 1 ? h - 1 : 1)) + noise);
            p[2] = clamp(128 + static_cast<int>((x + y) % 64) - 32 + noise);
            p[3] = static_cast<std::uint8_t>(ramp_alpha ? x * 255 / (w > 1 ? w - 1 : 1) : 255U);
        }
    }
    return img;
}

/// Bytes 0, 1, 2 ... of the given length (a stand-in for an ICC profile or EXIF block, which
/// the encoders carry as opaque bytes).
inline Bytes counting_bytes(std::size_t n, std::uint8_t start = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(start + i);
    return b;
}

inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t le24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

/// One chunk of a RIFF or PNG file: its code, payload, and where the payload starts.
struct Chunk {
    std::string type;
    Bytes data;
    std::size_t offset = 0;
    std::uint32_t stored_length = 0;
};

/// The chunks of a WebP file after its 12-byte header; an empty list when the walk overruns.
inline std::vector<Chunk> riff_chunks(const Bytes& file) {
    std::vector<Chunk> out;
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const std::uint32_t len = le32(file.data() + pos + 4);
        if (pos + 8 + len > file.size())
            return {};
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(file.data() + pos), 4);
        c.data.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + len));
        c.offset = pos + 8;
        c.stored_length = len;
        out.push_back(std::move(c));
        pos += 8 + len + (len % 2);
    }
    if (pos != file.size())
        return {};
    return out;
}

/// One marker segment of a JPEG file up to the first scan; SOS entries hold only their header.
struct Segment {
    int marker = 0;
    Bytes data;  ///< Without the length field.
};

/// The marker segments of a JPEG file from SOI to EOI, with entropy-coded data skipped.
inline std::vector<Segment> jpeg_segments(const Bytes& f) {
    std::vector<Segment> out;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8)
        return out;
    std::size_t pos = 2;
    while (pos + 2 <= f.size()) {
        if (f[pos] != 0xFF)
            return {};
        const int marker = f[pos + 1];
        if (marker == 0xD9) {
            out.push_back({marker, {}});
            return pos + 2 == f.size() ? out : std::vector<Segment>{};
        }
        if (pos + 4 > f.size())
            return {};
        const std::size_t len = (std::size_t{f[pos + 2]} << 8) | f[pos + 3];
        if (len < 2 || pos + 2 + len > f.size())
            return {};
        out.push_back({marker, Bytes(f.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                     f.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len))});
        pos += 2 + len;
        if (marker == 0xDA) {
            // Skip entropy-coded data up to the next marker that is not a stuffed 00 or RSTn.
            while (pos + 1 < f.size() && !(f[pos] == 0xFF && f[pos + 1] != 0x00 &&
                                           (f[pos + 1] < 0xD0 || f[pos + 1] > 0xD7)))
                ++pos;
        }
    }
    return {};
}

/// The chunks of a PNG file after its signature; an empty list when a CRC is wrong or the
/// walk overruns.
inline std::vector<Chunk> png_chunks(const Bytes& file) {
    std::vector<Chunk> out;
    std::size_t pos = 8;
    while (pos + 12 <= file.size()) {
        const std::uint32_t len = be32(file.data() + pos);
        if (pos + 12 + len > file.size())
            return {};
        const auto crc =
            static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), file.data() + pos + 4, len + 4));
        if (crc != be32(file.data() + pos + 8 + len))
            return {};
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(file.data() + pos + 4), 4);
        c.data.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + len));
        c.offset = pos + 8;
        c.stored_length = len;
        out.push_back(std::move(c));
        pos += 12 + len;
    }
    if (pos != file.size())
        return {};
    return out;
}

}  // namespace mirvo::encode::testing_util
