#pragma once

#include <memory>
#include <utility>

namespace mirvo {

/// Deleter that calls a C library's free function on a non-null pointer.
template <auto Free>
struct CFree {
    template <class T>
    void operator()(T* p) const noexcept {
        if (p) Free(p);
    }
};

/// Owner of a C handle created by `T* create()` and released by `Free(T*)`.
template <class T, auto Free>
using CHandle = std::unique_ptr<T, CFree<Free>>;

/// Runs a function when the scope ends, unless dismissed.
template <class F>
class [[nodiscard]] ScopeExit {
public:
    [[nodiscard]] explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() {
        if (armed_) f_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    void dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

/// A file descriptor closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace mirvo
