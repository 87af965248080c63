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

namespace {

// What stays the same over every encoding of one search.
struct Search {
    const LimitCodec& codec;
    Format format;
    const IsCancelled& is_cancelled;
    std::uint8_t q;      // the quality asked for
    std::uint8_t q_low;  // the lowest quality tried before shrinking
    std::uint64_t limit;

    Result<std::vector<std::uint8_t>> encode(const decode::DecodedImage& image,
                                             std::uint8_t quality) const {
        return codec.encode(image, format, quality, is_cancelled);
    }
};

// The pixels as received, kept once the first shrink is made: every shrink resamples these,
// never an earlier shrink, so repeated passes add no resampling loss.
struct Original {
    std::optional<decode::PixelBuffer> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What one size gave: the file that fits, or the length of the low-quality encoding.
struct PassOutcome {
    std::optional<EncodedOutput> fitting;
    std::uint64_t low_size = 0;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The highest quality from kSearchFloor to q - 1 that fits, by bisection, when q itself does
// not fit and q_low does; `low` is the q_low encoding, kept when nothing above it fits.
Result<EncodedOutput> highest_fitting_quality(const decode::DecodedImage& image, const Search& s,
                                              std::vector<std::uint8_t> low) {
    std::vector<std::uint8_t> best = std::move(low);
    std::uint8_t best_q = s.q_low;
    if (s.q >= kSearchFloor + 1) {
        int lo = kSearchFloor;
        int hi = s.q - 1;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            MI_ASSIGN_OR_RETURN(auto bytes, s.encode(image, static_cast<std::uint8_t>(mid)));
            if (bytes.size() <= s.limit) {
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

// One size: the quality asked for, else the low quality and then the search between them.
// Each encoding that does not fit is let go before the next one is made.
Result<PassOutcome> try_size(const decode::DecodedImage& image, const Search& s) {
    {
        MI_ASSIGN_OR_RETURN(auto bytes, s.encode(image, s.q));
        if (bytes.size() <= s.limit)
            return PassOutcome{EncodedOutput{std::move(bytes), image.width, image.height, s.q}};
    }
    MI_ASSIGN_OR_RETURN(auto low, s.encode(image, s.q_low));
    const std::uint64_t low_size = low.size();
    if (low_size <= s.limit) {
        MI_ASSIGN_OR_RETURN(auto best, highest_fitting_quality(image, s, std::move(low)));
        return PassOutcome{std::move(best)};
    }
    return PassOutcome{std::nullopt, low_size};
}

// The size of the next pass, from how far the low-quality file was over the limit; the
// limit's refusal when the picture may not or should not shrink any further.
Result<Size> next_size(const decode::DecodedImage& image, const opts::Out& out, const Search& s,
                       std::uint64_t low_size, int pass) {
    if (!out.shrink || std::max(image.width, image.height) < kMinShrinkSide)
        return fail(kImgErrLimit, std::to_string(out.limitKb),
                    std::to_string((low_size + 1023) / 1024), std::to_string(image.width),
                    std::to_string(image.height));

    const double f = std::clamp(
        std::sqrt(static_cast<double>(s.limit) / static_cast<double>(low_size)) * kShrinkMargin,
        kMinShrink, kMaxShrink);
    const Size size{shrink_side(image.width, f), shrink_side(image.height, f)};
    // The last planned size is only reported; resampling to it would be wasted work.
    if (pass == kMaxPasses)
        return fail(kImgErrLimit, std::to_string(out.limitKb), "?", std::to_string(size.width),
                    std::to_string(size.height));
    return size;
}

// Replaces the image by the original pixels resampled to `size`.
Result<void> shrink_to(decode::DecodedImage& image, Original& original, const Size& size,
                       const LimitCodec& codec) {
    if (!original.pixels) {
        original.pixels = std::move(image.pixels);
    }
    image.pixels = {};
    MI_ASSIGN_OR_RETURN(const auto shrunk, codec.resize(*original.pixels, original.width,
                                                        original.height, size.width, size.height));
    image.pixels.assign(shrunk.begin(), shrunk.end());
    image.width = size.width;
    image.height = size.height;
    if (codec.pixels_changed)
        codec.pixels_changed();
    return ok();
}

}  // namespace

Result<EncodedOutput> encode_with_limit_using(decode::DecodedImage image, const opts::Out& out,
                                              Format format, const IsCancelled& is_cancelled,
                                              const LimitCodec& codec) {
    Original original;
    // The encoder input goes back to the thread's buffer store (a batch worker's) for the next
    // picture.
    ScopeExit give_back([&] {
        decode::give_pixels(std::move(image.pixels));
        if (original.pixels)
            decode::give_pixels(std::move(*original.pixels));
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

    const Search search{codec,
                        format,
                        is_cancelled,
                        q,
                        std::min(q, kLowQuality),
                        std::uint64_t{out.limitKb} * 1024};
    original.width = image.width;
    original.height = image.height;
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        MI_ASSIGN_OR_RETURN(PassOutcome outcome, try_size(image, search));
        if (outcome.fitting)
            return std::move(*outcome.fitting);
        MI_ASSIGN_OR_RETURN(const Size size, next_size(image, out, search, outcome.low_size, pass));
        MI_TRY(shrink_to(image, original, size, codec));
    }
    // The last pass always returns above.
    return fail(kImgErrEncode);
}

}  // namespace mirvo::encode
