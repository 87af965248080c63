#pragma once

// Pictures for the page: the preview of one listed image under the work options (with the
// "before" picture beside it), the grid's thumbnails and the source view.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app/batch/job.h"
#include "app/decode/image.h"
#include "app/draw/steps.h"
#include "app/opts/opts.h"
#include "base/result.h"

namespace mirvo::commands {

/// Longer side of a thumbnail and its WebP quality.
inline constexpr std::uint32_t kThumbSide = 260;
inline constexpr std::uint8_t kThumbQuality = 78;
/// Longer side of the source view and its WebP quality.
inline constexpr std::uint32_t kOriginalSide = 1600;
inline constexpr std::uint8_t kOriginalQuality = 88;
/// Longer side of the preview's "before" picture and its WebP quality.
inline constexpr std::uint32_t kBeforeSide = 1600;
inline constexpr std::uint8_t kBeforeQuality = 92;
/// Largest RGBA buffer the decoded-source cache keeps between previews.
inline constexpr std::uint64_t kSourceCacheMaxBytes = 268'435'455;

/// A copy of the listed image with this id, or "img.err.not_found".
Result<batch::ImageItem> find_item_by_id(std::uint32_t id);

/// The size of a w x h picture scaled down so that its longer side is at most `limit`: the
/// same size when it fits, else the longer side becomes `limit` and the other one
/// other * limit / longer, truncated, at least 1 (exact integer arithmetic).
draw::Size fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t limit);

// ---- preview -------------------------------------------------------------------------------

/// Starts a preview request: raises the process-wide preview generation to `call_number`
/// (the dispatcher's number of the call; 0 takes a fresh one) unless a later request has
/// raised it further, and returns the request's generation. A request whose generation is no
/// longer the counter's value has been superseded.
std::uint64_t start_preview_generation(std::uint64_t call_number);
/// The counter's value now.
std::uint64_t preview_generation();

/// The lock a preview holds from its first step to its last: previews run one at a time.
std::mutex& preview_lock();

/// Whether a decoded RGBA buffer of this many bytes may stay in the decoded-source cache.
constexpr bool fits_source_cache(std::uint64_t rgba_bytes) {
    return rgba_bytes <= kSourceCacheMaxBytes;
}

/// The decoded source of the item: the cached one when the cache holds this id with the file's
/// current last-write time and the probed size, else the file read and decoded anew (and kept
/// when it fits the cache; a larger one empties the cache).
Result<std::shared_ptr<const decode::DecodedImage>> decode_cached(const batch::ImageItem& item,
                                                                  const decode::ProbeInfo& probe);

/// The bytes of a preview reply: u32le n, n bytes of compact JSON {"after", "ext", "h",
/// "outBytes", "quality", "srcBytes", "srcH", "srcW", "w"}, the result image ("after" bytes, in
/// the output format) and the "before" picture as WebP (the rest). Holds preview_lock
/// throughout; "img.err.cancelled" once `generation` is superseded.
Result<std::vector<std::uint8_t>> preview_worker(const opts::Opts& opts,
                                                 const batch::ImageItem& item,
                                                 std::uint64_t generation);

// ---- thumbnails and the source view --------------------------------------------------------

/// The scheduling priority decode_fit reads and decodes at.
enum class Priority : std::uint8_t { Normal, Low };

/// A source turned upright and scaled to fit a limit, RGBA in sRGB without profile or EXIF,
/// with the upright size of the whole source.
struct FitImage {
    decode::DecodedImage image;
    std::uint32_t src_w = 0;
    std::uint32_t src_h = 0;
};

/// Probes, reserves memory, reads and decodes the file (a JPEG through DCT scaling where the
/// decoded longer side stays at least 2 x `limit`), turns it upright, fits it within `limit`
/// with Lanczos3 and converts it to sRGB. With Priority::Low the thread is lowered for the
/// rest of its task and, being a pool thread, ends after it.
Result<FitImage> decode_fit(const std::filesystem::path& path, std::uint32_t limit,
                            Priority priority);

/// A thumbnail reply: u32le upright source width, u32le height, then WebP (quality 78) of the
/// picture fitted within 260 pixels. The command passes Priority::Low.
Result<std::vector<std::uint8_t>> thumb_worker(const batch::ImageItem& item, Priority priority);

/// A source-view reply: WebP (quality 88) of the picture fitted within 1600 pixels.
Result<std::vector<std::uint8_t>> original_worker(const batch::ImageItem& item);

/// Whole-file reads of source images these commands have made since the process started.
std::uint64_t source_reads();

}  // namespace mirvo::commands
