#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "app/decode/buffers.h"
#include "app/draw/icc.h"
#include "app/encode/encoders.h"
#include "app/opts/color.h"
#include "app/opts/format_table.h"
#include "base/c_handle.h"
#include "base/msg_keys.h"

namespace mirvo::encode {

namespace {

constexpr std::uint8_t kLowQuality = 20;
constexpr std::uint8_t kSearchFloor = 21;
constexpr std::uint32_t kMinShrinkSide = 17;
constexpr int kMaxPasses = 12;
constexpr double kShrinkMargin = 0.95;
constexpr double kMinShrink = 0.4;
constexpr double kMaxShrink = 0.9;

// floor(side * f), the product held to 0..4294967295 first; at least 1.
std::uint32_t shrink_side(std::uint32_t side, double f) {
    const double v = std::clamp(static_cast<double>(side) * f, 0.0, 4294967295.0);
    const auto n = static_cast<std::uint32_t>(std::floor(v));
    return n == 0 ? 1 : n;
}

}  // namespace

Result<void> flatten_onto_background(decode::DecodedImage& image, std::string_view bg) {
    const opts::Rgb colour = opts::parse_hex_color(bg).value_or(opts::Rgb{255, 255, 255});
    std::array<std::uint8_t, 4> b{colour.r, colour.g, colour.b, 255};
    if (image.icc)
        MI_TRY(draw::from_srgb(*image.icc, b));

    const std::size_t n = image.pixels.size() / 4 * 4;
    std::uint8_t* p = image.pixels.data();
    for (std::size_t i = 0; i < n; i += 4) {
        const unsigned a = p[i + 3];
        if (a == 255)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            p[i + c] = static_cast<std::uint8_t>((p[i + c] * a + (255 - a) * b[c] + 127) / 255);
        p[i + 3] = 255;
    }
    return ok();
}

Result<EncodedOutput> encode_with_limit_using(decode::DecodedImage image, const opts::Out& out,
                                              Format format, const IsCancelled& is_cancelled,
                                              const LimitCodec& codec) {
    // The pixels as received, kept once the first shrink is made: every shrink resamples
    // these, never an earlier shrink, so repeated passes add no resampling loss.
    std::optional<decode::PixelBuffer> original;
    // The encoder input goes back to the thread's buffer store (a batch worker's) for the next
    // picture.
    ScopeExit give_back([&] {
        decode::give_pixels(std::move(image.pixels));
        if (original)
            decode::give_pixels(std::move(*original));
    });
    const opts::FormatRow& row = opts::format_row(format);
    if (!row.alpha)
        MI_TRY(flatten_onto_background(image, out.bg));

    const std::uint8_t q = out.quality;
    if (!row.lossy || !out.limitOn) {
        MI_ASSIGN_OR_RETURN(auto bytes, codec.encode(image, format, q, is_cancelled));
        return EncodedOutput{std::move(bytes), image.width, image.height,
                             row.lossy ? q : std::uint8_t{0}};
    }

    const std::uint64_t limit = std::uint64_t{out.limitKb} * 1024;
    const std::uint8_t q_low = std::min(q, kLowQuality);
    std::uint32_t original_w = image.width;
    std::uint32_t original_h = image.height;

    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        {
            MI_ASSIGN_OR_RETURN(auto bytes, codec.encode(image, format, q, is_cancelled));
            if (bytes.size() <= limit)
                return EncodedOutput{std::move(bytes), image.width, image.height, q};
        }
        MI_ASSIGN_OR_RETURN(auto low, codec.encode(image, format, q_low, is_cancelled));
        const std::uint64_t low_size = low.size();
        if (low_size <= limit) {
            std::vector<std::uint8_t> best = std::move(low);
            std::uint8_t best_q = q_low;
            if (q >= kSearchFloor + 1) {
                int lo = kSearchFloor;
                int hi = q - 1;
                while (lo <= hi) {
                    const int mid = lo + (hi - lo) / 2;
                    MI_ASSIGN_OR_RETURN(
                        auto bytes,
                        codec.encode(image, format, static_cast<std::uint8_t>(mid), is_cancelled));
                    if (bytes.size() <= limit) {
                        best = std::move(bytes);
                        best_q = static_cast<std::uint8_t>(mid);
                        lo = mid + 1;
                    } else {
                        hi = mid - 1;
                    }
                }
            }
            return EncodedOutput{std::move(best), image.width, image.height, best_q};
        }
        low = {};

        if (!out.shrink || std::max(image.width, image.height) < kMinShrinkSide)
            return fail(kImgErrLimit, std::to_string(out.limitKb),
                        std::to_string((low_size + 1023) / 1024), std::to_string(image.width),
                        std::to_string(image.height));

        const double f = std::clamp(
            std::sqrt(static_cast<double>(limit) / static_cast<double>(low_size)) * kShrinkMargin,
            kMinShrink, kMaxShrink);
        const std::uint32_t w = shrink_side(image.width, f);
        const std::uint32_t h = shrink_side(image.height, f);
        // The last planned size is only reported; resampling to it would be wasted work.
        if (pass == kMaxPasses)
            return fail(kImgErrLimit, std::to_string(out.limitKb), "?", std::to_string(w),
                        std::to_string(h));

        if (!original) {
            original = std::move(image.pixels);
        }
        image.pixels = {};
        MI_ASSIGN_OR_RETURN(const auto shrunk,
                            codec.resize(*original, original_w, original_h, w, h));
        image.pixels.assign(shrunk.begin(), shrunk.end());
        image.width = w;
        image.height = h;
        if (codec.pixels_changed)
            codec.pixels_changed();
    }
    // The last pass always returns above.
    return fail(kImgErrEncode);
}

}  // namespace mirvo::encode
