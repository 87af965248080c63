#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace mirvo {

/// A failure: a dictionary message key and the arguments that fill its placeholders.
struct Error {
    std::string key;
    std::vector<std::string> args;

    /// The key and its arguments joined by "|" ("img.err.io|No space left").
    std::string wire() const {
        std::string out = key;
        for (const auto& a : args) {
            out += '|';
            out += a;
        }
        return out;
    }
    bool operator==(const Error&) const = default;
};

/// Writes the wire text to a stream: for diagnostics and test messages.
template <class Out>
    requires requires(Out& out, const std::string& text) { out << text; }
Out& operator<<(Out& out, const Error& e) {
    out << e.wire();
    return out;
}

/// The failure side of a Result, shaped like std::unexpected.
class Unexpected {
public:
    explicit Unexpected(Error e) : error_(std::move(e)) {}
    const Error& error() const& { return error_; }
    Error&& error() && { return std::move(error_); }

private:
    Error error_;
};

/// Builds a failure from a key and its arguments: fail(kImgErrIo, why).
template <class... A>
Unexpected fail(std::string_view key, A&&... args) {
    Error e{std::string(key), {}};
    (e.args.emplace_back(std::forward<A>(args)), ...);
    return Unexpected(std::move(e));
}

/// Builds a failure from an existing error.
inline Unexpected fail(Error e) { return Unexpected(std::move(e)); }

namespace detail {
[[noreturn]] inline void die_on_error(const Error& e) {
    std::fprintf(stderr, "Result::value() on an error: %s\n", e.wire().c_str());
    std::abort();
}
}  // namespace detail

/// A value or an Error; a subset of std::expected<T, Error>.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor): mirrors std::expected.
    Result(Unexpected u) : v_(std::in_place_index<1>, std::move(u).error()) {}  // NOLINT(google-explicit-constructor): mirrors std::expected.

    bool has_value() const { return v_.index() == 0; }

    T& value() & {
        if (!has_value()) detail::die_on_error(std::get<1>(v_));
        return std::get<0>(v_);
    }
    const T& value() const& {
        if (!has_value()) detail::die_on_error(std::get<1>(v_));
        return std::get<0>(v_);
    }
    T&& value() && {
        if (!has_value()) detail::die_on_error(std::get<1>(v_));
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

/// Result<void>: success carries nothing.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Unexpected u) : error_(std::move(u).error()), failed_(true) {}  // NOLINT(google-explicit-constructor): mirrors std::expected.

    bool has_value() const { return !failed_; }
    void value() const {
        if (failed_) detail::die_on_error(error_);
    }
    const Error& error() const& { return error_; }
    Error&& error() && { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

/// Success of a Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace mirvo

#define MI_CONCAT_INNER(a, b) a##b
#define MI_CONCAT(a, b) MI_CONCAT_INNER(a, b)

/// Returns the error of a failed Result<void> (or any Result) from the enclosing function.
#define MI_TRY(expr)                                                     \
    do {                                                                 \
        auto&& mi_try_result_ = (expr);                                  \
        if (!mi_try_result_.has_value())                                 \
            return ::mirvo::fail(std::move(mi_try_result_).error());     \
    } while (false)

/// Declares or assigns `lhs` from a successful Result, else returns its error.
#define MI_ASSIGN_OR_RETURN(lhs, expr) \
    MI_ASSIGN_OR_RETURN_IMPL(MI_CONCAT(mi_result_, __LINE__), lhs, expr)
#define MI_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                        \
    auto tmp = (expr);                                                  \
    if (!tmp.has_value()) return ::mirvo::fail(std::move(tmp).error()); \
    lhs = std::move(tmp).value()

/// Ends the process when a broken invariant is found.
#define MI_CHECK(cond)                                                                    \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)
