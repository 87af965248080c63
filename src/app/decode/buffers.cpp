#include "app/decode/buffers.h"

#include <algorithm>

namespace mirvo::decode {

namespace {

thread_local BufferStore* t_store = nullptr;

}  // namespace

PixelBuffer BufferStore::take(std::size_t n) {
    const auto fits = std::find_if(buffers_.begin(), buffers_.end(),
                                   [n](const PixelBuffer& b) { return b.capacity() >= n; });
    if (fits == buffers_.end()) {
        // Every kept buffer is too small: the largest goes, so a larger picture replaces
        // buffers instead of adding to them.
        if (!buffers_.empty()) {
            kept_ -= buffers_.back().capacity();
            buffers_.pop_back();
        }
        return PixelBuffer(n);
    }
    PixelBuffer out = std::move(*fits);
    buffers_.erase(fits);
    kept_ -= out.capacity();
    out.resize(n);  // within the capacity: no allocation, no writes
    return out;
}

void BufferStore::give(PixelBuffer&& buffer) {
    PixelBuffer b = std::move(buffer);
    if (b.capacity() == 0)
        return;
    kept_ += b.capacity();
    const auto at = std::find_if(buffers_.begin(), buffers_.end(), [&](const PixelBuffer& k) {
        return k.capacity() >= b.capacity();
    });
    buffers_.insert(at, std::move(b));
}

void BufferStore::trim_to(std::uint64_t bytes) {
    while (kept_ > bytes && !buffers_.empty()) {
        kept_ -= buffers_.back().capacity();
        buffers_.pop_back();
    }
}

ScopedBufferStore::ScopedBufferStore(BufferStore& store) : previous_(t_store) {
    t_store = &store;
}

ScopedBufferStore::~ScopedBufferStore() {
    t_store = previous_;
}

PixelBuffer take_pixels(std::size_t n) {
    if (t_store != nullptr)
        return t_store->take(n);
    return PixelBuffer(n);
}

void give_pixels(PixelBuffer&& buffer) {
    if (t_store != nullptr) {
        t_store->give(std::move(buffer));
        return;
    }
    PixelBuffer gone = std::move(buffer);
}

}  // namespace mirvo::decode
