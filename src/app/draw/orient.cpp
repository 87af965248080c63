#include "app/draw/orient.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "app/decode/decode.h"
#include "base/bytes.h"

namespace mirvo::draw {
namespace {

// Sets the Orientation value the decoder read (SHORT, count 1, value 1 to 8) to 1, in the
// block's byte order. Anything else is left alone.
void reset_exif_orientation(std::vector<std::uint8_t>& exif) {
    const auto entry = decode::find_exif_orientation(exif);
    if (!entry || entry->value < 1 || entry->value > 8)
        return;
    store_u16(entry->order, exif.data() + entry->value_at, 1);
}

using Px = std::uint32_t;

Px load(const std::uint8_t* p) {
    Px v;
    std::memcpy(&v, p, 4);
    return v;
}
void store(std::uint8_t* p, Px v) {
    std::memcpy(p, &v, 4);
}

void mirror_rows(decode::PixelBuffer& px, std::size_t w, std::size_t h) {
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = px.data() + y * w * 4;
        for (std::size_t a = 0, b = w - 1; a < b; ++a, --b) {
            const Px l = load(row + a * 4);
            store(row + a * 4, load(row + b * 4));
            store(row + b * 4, l);
        }
    }
}

void flip_rows(decode::PixelBuffer& px, std::size_t w, std::size_t h) {
    const std::size_t stride = w * 4;
    std::vector<std::uint8_t> tmp(stride);
    for (std::size_t a = 0, b = h - 1; a < b; ++a, --b) {
        std::uint8_t* ra = px.data() + a * stride;
        std::uint8_t* rb = px.data() + b * stride;
        std::memcpy(tmp.data(), ra, stride);
        std::memcpy(ra, rb, stride);
        std::memcpy(rb, tmp.data(), stride);
    }
}

void rotate_180(decode::PixelBuffer& px, std::size_t w, std::size_t h) {
    const std::size_t n = w * h;
    std::uint8_t* d = px.data();
    for (std::size_t a = 0, b = n - 1; a < b; ++a, --b) {
        const Px l = load(d + a * 4);
        store(d + a * 4, load(d + b * 4));
        store(d + b * 4, l);
    }
}

// Orientations 5 to 8 into a new W' = h, H' = w buffer. Destination (dx, dy) takes source
// (sx, sy) with sx from dy and sy from dx, each possibly reversed; the copy runs in square tiles
// so both sides stay in cache.
decode::PixelBuffer transpose_like(const decode::PixelBuffer& src, std::size_t w, std::size_t h,
                                   bool reverse_sx, bool reverse_sy) {
    // Every byte is written below.
    decode::PixelBuffer dst = decode::take_pixels(src.size());
    const std::size_t dw = h;  // destination width
    const std::size_t dh = w;
    constexpr std::size_t kTile = 64;
    const std::uint8_t* s = src.data();
    std::uint8_t* d = dst.data();
    for (std::size_t ty = 0; ty < dh; ty += kTile) {
        const std::size_t ey = std::min(dh, ty + kTile);
        for (std::size_t tx = 0; tx < dw; tx += kTile) {
            const std::size_t ex = std::min(dw, tx + kTile);
            for (std::size_t dy = ty; dy < ey; ++dy) {
                const std::size_t sx = reverse_sx ? w - 1 - dy : dy;
                std::uint8_t* drow = d + dy * dw * 4;
                for (std::size_t dx = tx; dx < ex; ++dx) {
                    const std::size_t sy = reverse_sy ? h - 1 - dx : dx;
                    store(drow + dx * 4, load(s + (sy * w + sx) * 4));
                }
            }
        }
    }
    return dst;
}

}  // namespace

void make_upright(decode::DecodedImage& image) {
    const std::uint8_t orientation = image.orientation;
    image.orientation = 1;
    if (image.exif)
        reset_exif_orientation(*image.exif);
    if (orientation < 2 || orientation > 8)
        return;

    const std::size_t w = image.width;
    const std::size_t h = image.height;
    if (w == 0 || h == 0 || image.pixels.size() < w * h * 4)
        return;

    const auto turn = [&](bool reverse_sx, bool reverse_sy) {
        decode::PixelBuffer turned = transpose_like(image.pixels, w, h, reverse_sx, reverse_sy);
        decode::give_pixels(std::move(image.pixels));
        image.pixels = std::move(turned);
    };
    switch (orientation) {
        case 2:
            mirror_rows(image.pixels, w, h);
            break;
        case 3:
            rotate_180(image.pixels, w, h);
            break;
        case 4:
            flip_rows(image.pixels, w, h);
            break;
        // 5 transpose: (dx, dy) <- (dy, dx); 6 clockwise: (dy, H-1-dx);
        // 7 transverse: (W-1-dy, H-1-dx); 8 counter-clockwise: (W-1-dy, dx).
        case 5:
            turn(false, false);
            break;
        case 6:
            turn(false, true);
            break;
        case 7:
            turn(true, true);
            break;
        case 8:
            turn(true, false);
            break;
        default:
            break;
    }
    if (decode::orientation_swaps_sides(orientation))
        std::swap(image.width, image.height);
}

}  // namespace mirvo::draw
