#include "app/decode/buffers.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include "base/bands.h"

namespace mirvo::decode {

namespace {

thread_local BufferStore* t_store = nullptr;

// Below this a buffer is not worth huge pages.
constexpr std::size_t kHugeAdviceBytes = std::size_t{16} << 20;

// A buffer that a store will keep is faulted in once and then reused picture after picture:
// huge pages make that one first touch a few hundred faults instead of one per 4 KiB. (A
// buffer used once is left to plain pages, where the kernel's huge-page zeroing and compaction
// cost more than the faults they save.)
void advise_huge_pages(PixelBuffer& buffer) {
    if (buffer.size() < kHugeAdviceBytes)
        return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + buffer.size()) / page * page;
    if (last > first)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// A fresh full-size buffer is faulted in by the calling thread's idle helpers, band by band,
// before its producer writes it: the kernel then clears its pages on several processors
// instead of inside the decoder's loop. Faulting in changes no byte.
void prefault(PixelBuffer& buffer) {
    if (buffer.size() < kHugeAdviceBytes)
        return;
    const std::size_t bands = band_count(16);
    if (bands <= 1)
        return;
    constexpr std::uintptr_t kStep = std::uintptr_t{2} << 20;  // whole huge pages per band
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + buffer.size()) / page * page;
    if (last <= first)
        return;
    const std::uintptr_t steps = (last - first + kStep - 1) / kStep;
    for_each_band(bands, [&](std::size_t b) {
        const std::uintptr_t from = first + steps * b / bands * kStep;
        const std::uintptr_t to = std::min(last, first + steps * (b + 1) / bands * kStep);
        if (to > from)
            (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    });
}

}  // namespace

PixelBuffer BufferStore::take(std::size_t n) {
    // The smallest kept buffer that holds n, unless it is more than twice as large: a small
    // working buffer must not use up the one a full-size picture needs next.
    const auto fits = std::find_if(buffers_.begin(), buffers_.end(),
                                   [n](const PixelBuffer& b) { return b.capacity() >= n; });
    if (fits == buffers_.end() || fits->capacity() > 2 * n) {
        // A larger picture than any kept buffer holds replaces the largest one instead of
        // adding to them.
        if (fits == buffers_.end() && !buffers_.empty()) {
            kept_ -= buffers_.back().capacity();
            buffers_.pop_back();
        }
        PixelBuffer fresh(n);
        advise_huge_pages(fresh);
        prefault(fresh);
        return fresh;
    }
    PixelBuffer out = std::move(*fits);
    buffers_.erase(fits);
    kept_ -= out.capacity();
    out.resize(n);  // within the capacity: no allocation, no writes
    return out;
}

void BufferStore::give(PixelBuffer&& buffer) {
    PixelBuffer b = std::move(buffer);
    if (b.capacity() == 0 || (more_ && !more_()))
        return;
    kept_ += b.capacity();
    const auto at = std::find_if(buffers_.begin(), buffers_.end(), [&](const PixelBuffer& k) {
        return k.capacity() >= b.capacity();
    });
    buffers_.insert(at, std::move(b));
    // A picture needs only a few big buffers at once; the smallest go first.
    while (buffers_.size() > kMaxKept) {
        kept_ -= buffers_.front().capacity();
        buffers_.erase(buffers_.begin());
    }
}

void BufferStore::trim_to(std::uint64_t bytes) {
    while (kept_ > bytes && !buffers_.empty()) {
        kept_ -= buffers_.back().capacity();
        buffers_.pop_back();
    }
}

void BufferStore::keep_largest() {
    while (buffers_.size() > 1) {
        kept_ -= buffers_.front().capacity();
        buffers_.erase(buffers_.begin());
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
