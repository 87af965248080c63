#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch/job.h"
#include "app/opts/opts.h"
#include "base/json.h"
#include "base/result.h"

namespace mirvo::commands {

/// Key of an argument error. It is not a dictionary key: its one argument is the whole text the
/// call is rejected with ("command x missing required key y", "invalid args `k` ...").
inline constexpr std::string_view kArgError = "ipc.arg";

/// Reads the typed arguments of one call. Each reader looks its key up in the call's object;
/// keys nobody reads are ignored. A missing key fails unless the type admits null (then a
/// missing key and null both mean absent); a value of another JSON type or outside its range
/// fails with a text naming the key and the command. Numbers must be written without fraction
/// or exponent.
class Args {
public:
    Args(std::string_view command, const Json& args, bool bytes_payload);

    /// An image id: 0 to 4294967295.
    Result<std::uint32_t> id(std::string_view key) const;
    Result<std::optional<std::uint32_t>> id_or_null(std::string_view key) const;
    /// A whole number of 0 or more.
    Result<std::uint64_t> count(std::string_view key) const;
    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> text_or_null(std::string_view key) const;
    Result<std::vector<std::string>> texts(std::string_view key) const;
    Result<std::vector<std::uint32_t>> ids(std::string_view key) const;
    /// A work options record in its JSON form (unchecked: validation is the body's business).
    Result<opts::Opts> opts(std::string_view key) const;
    /// A destination: an object with "mode", "sub" and "folder" (other members ignored), or an
    /// array of exactly those three; "mode" is "sub", "folder" or "overwrite", or an object with
    /// that name as its only key and null as its value.
    Result<batch::Dest> dest(std::string_view key) const;
    /// Any JSON value (null included; the key must be present).
    Result<Json> any(std::string_view key) const;

private:
    /// The value under `key`: nullptr when absent, or the error of a call that cannot have it.
    Result<const Json*> find(std::string_view key, bool nullable) const;
    Unexpected invalid(std::string_view key, std::string_view why) const;

    std::string command_;
    const Json& args_;
    bool bytes_payload_;
};

/// The text a call is rejected with for an error of the argument reader or of a body: the
/// reader's own text, else the message key with its "|" arguments.
std::string rejection_text(const Error& error);

}  // namespace mirvo::commands
