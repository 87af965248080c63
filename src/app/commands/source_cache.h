#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/decode/image.h"

namespace mirvo::commands {

/// The one decoded source the preview keeps between calls for the same image.
struct CachedSource {
    std::uint32_t id = 0;
    std::int64_t mtime_ns = 0;  ///< The file's last-write time when it was decoded.
    std::shared_ptr<const decode::DecodedImage> image;
};

/// The preview's decoded-source cache and its own lock. Never destroyed.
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
    void clear() {
        std::lock_guard lock(mu_);
        entry_.reset();
    }

private:
    std::mutex mu_;
    std::optional<CachedSource> entry_;
};

SourceCache& source_cache();

}  // namespace mirvo::commands
