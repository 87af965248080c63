#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/decode/image.h"
#include "app/encode/encode.h"

namespace mirvo::commands {

/// The one decoded source the preview keeps between calls for the same image.
struct CachedSource {
    std::uint32_t id = 0;
    std::int64_t mtime_ns = 0;  ///< The file's last-write time when it was decoded.
    std::shared_ptr<const decode::DecodedImage> image;
};

/// The preview's "before" picture of the last request: the source through the steps it takes
/// (orientation, colour handling, crop and resize), and that picture as the reply's WebP. It
/// stays the same while only the edits or the output options change.
struct CachedBefore {
    /// The decoded source it was made from: the picture holds for that very image only (a
    /// source decoded again is another one, and this one is not kept alive by the entry).
    std::weak_ptr<const decode::DecodedImage> source;
    std::string steps;  ///< The options the picture depends on, as opts JSON text.
    std::shared_ptr<const decode::DecodedImage> picture;
    std::shared_ptr<const std::vector<std::uint8_t>> webp;
};

/// The colour conversion of the preview's last lossy WebP result, with the pixels it was made
/// from: a request whose result has the very same pixels (only the quality or the limit moved)
/// encodes from it instead of converting again.
struct CachedConversion {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::shared_ptr<encode::WebpQualitySearch> webp;
};

/// The preview's decoded-source cache, the before picture made from it and the last result's
/// colour conversion, behind their own
/// lock. Emptying it empties them all. Never destroyed.
class SourceCache {
public:
    std::optional<CachedSource> get() {
        std::lock_guard lock(mu_);
        return entry_;
    }
    void put(CachedSource entry) {
        std::lock_guard lock(mu_);
        entry_ = std::move(entry);
    }
    std::optional<CachedBefore> before() {
        std::lock_guard lock(mu_);
        return before_;
    }
    void put_before(CachedBefore entry) {
        std::lock_guard lock(mu_);
        before_ = std::move(entry);
    }
    /// Takes the kept conversion out: its user changes it while encoding.
    std::optional<CachedConversion> take_conversion() {
        std::lock_guard lock(mu_);
        std::optional<CachedConversion> kept = std::move(conversion_);
        conversion_.reset();
        return kept;
    }
    void put_conversion(CachedConversion entry) {
        std::lock_guard lock(mu_);
        conversion_ = std::move(entry);
    }
    void clear() {
        std::lock_guard lock(mu_);
        entry_.reset();
        before_.reset();
        conversion_.reset();
    }

private:
    std::mutex mu_;
    std::optional<CachedSource> entry_;
    std::optional<CachedBefore> before_;
    std::optional<CachedConversion> conversion_;
};

SourceCache& source_cache();

}  // namespace mirvo::commands
