#pragma once

// Pixel buffers that are not zero-filled when they are made, and a per-thread store that keeps
// them for the next picture instead of handing them back to the system.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace mirvo::decode {

/// An allocator whose value-initialisation leaves the bytes as they are: a vector grown with it
/// costs no pass over memory that its producer then writes completely anyway.
template <class T>
struct UninitAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() noexcept = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const UninitAllocator<T>&, const UninitAllocator<U>&) noexcept {
    return true;
}

/// RGBA8 pixel bytes. `PixelBuffer(n)` and `resize(n)` leave new bytes unset; give a value
/// (`PixelBuffer(n, 0)`) where the bytes must start known.
using PixelBuffer = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

/// Byte-wise comparison with an ordinary byte vector (found through the allocator's namespace).
inline bool operator==(const PixelBuffer& a, const std::vector<std::uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

/// Big buffers one thread keeps between pictures. Not shared between threads.
class BufferStore {
public:
    BufferStore() = default;
    BufferStore(const BufferStore&) = delete;
    BufferStore& operator=(const BufferStore&) = delete;

    /// Most buffers kept at once.
    static constexpr std::size_t kMaxKept = 4;

    /// A buffer of `n` bytes with unset contents: the smallest kept one that holds `n` when it
    /// is at most twice that large, else a new one. Throws std::bad_alloc like a vector.
    PixelBuffer take(std::size_t n);
    /// Keeps the buffer's memory for a later take (nothing for an empty one); beyond kMaxKept
    /// buffers the smallest are freed.
    void give(PixelBuffer&& buffer);
    /// Asks `more` at every give whether another picture may still come; while it says no,
    /// given buffers are freed at once, so that a thread's last picture holds no more memory
    /// than it needs. Unset: always keep.
    void keep_while(std::function<bool()> more) { more_ = std::move(more); }
    /// Bytes held by the kept buffers.
    std::uint64_t kept_bytes() const { return kept_; }
    /// Frees kept buffers, largest first, until at most `bytes` are held.
    void trim_to(std::uint64_t bytes);
    /// Frees every kept buffer but the largest.
    void keep_largest();
    /// Frees every kept buffer.
    void release_all() { trim_to(0); }

private:
    std::vector<PixelBuffer> buffers_;  // by capacity, smallest first
    std::uint64_t kept_ = 0;
    std::function<bool()> more_;
};

/// Makes a store the calling thread's own while the object lives; buffers taken with
/// take_pixels then come from it and buffers given with give_pixels go back to it.
class ScopedBufferStore {
public:
    explicit ScopedBufferStore(BufferStore& store);
    ~ScopedBufferStore();
    ScopedBufferStore(const ScopedBufferStore&) = delete;
    ScopedBufferStore& operator=(const ScopedBufferStore&) = delete;

private:
    BufferStore* previous_;
};

/// `n` bytes with unset contents, from the calling thread's store when it has one.
PixelBuffer take_pixels(std::size_t n);
/// Gives a buffer that is no longer needed to the calling thread's store, or frees it.
void give_pixels(PixelBuffer&& buffer);

}  // namespace mirvo::decode
