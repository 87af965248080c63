#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"

namespace mirvo::draw {

/// The Lanczos3 kernel, radius 3.
double lanczos3(double x);

/// Resamples straight-alpha RGBA (`src` is exactly w * h * 4 bytes) to tw x th with separable
/// Lanczos3 over the whole source, alpha premultiplied while filtering, on the best vector
/// code this processor runs (chosen at run time; the paths may differ by 1 in a byte).
Result<std::vector<std::uint8_t>> resize_rgba(std::span<const std::uint8_t> src, std::uint32_t w,
                                              std::uint32_t h, std::uint32_t tw, std::uint32_t th);

/// `resize_rgba` into `dst`, which must be exactly tw * th * 4 bytes; every byte of it is
/// written.
Result<void> resize_rgba_into(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                              std::span<std::uint8_t> dst, std::uint32_t tw, std::uint32_t th);

/// Fills `out` with the next `count` rows of a source, top to bottom, each of its width * 4
/// bytes; a failure ends the resample with it.
using RowFeed = std::function<Result<void>(std::uint8_t* out, std::uint32_t count)>;

/// The part of a source that is resampled.
struct SourceWindow {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
};

/// resize_rgba_into for a src_w x src_h source read in order from `feed`, of which only the
/// window `part` is resampled: the bytes of cropping to `part` first and resizing the crop,
/// without the full source ever being held. Every row is read, those outside the window too.
/// Holds fed_resize_bytes(part.h, tw) of filtered rows besides a few bands of source rows.
Result<void> resize_rgba_fed(const RowFeed& feed, std::uint32_t src_w, std::uint32_t src_h,
                             const SourceWindow& part, std::span<std::uint8_t> dst,
                             std::uint32_t tw, std::uint32_t th);

/// The filtered rows resize_rgba_fed holds for a window `h` rows high and an output `tw` wide.
std::uint64_t fed_resize_bytes(std::uint32_t h, std::uint32_t tw);

namespace detail {

/// Makes resize_rgba_fed call `hook` (null: nothing) before it filters each band of decoded
/// rows, with the band's first row in the window, on whichever thread filters it. Tests slow
/// one band down with it, so that a pass which ran ahead of its rows would read them unfiltered.
/// Set it while no resample runs.
void set_fed_filter_hook(void (*hook)(std::uint32_t first_row));

}  // namespace detail

}  // namespace mirvo::draw
