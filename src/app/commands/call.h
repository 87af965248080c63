#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace mirvo::commands {

/// What a command body answers on success: a JSON value (kept as its compact text, so records
/// keep their member order) or raw bytes for the page to read as a byte buffer.
struct Answer {
    enum class Kind : std::uint8_t { Json, Bytes };
    Kind kind = Kind::Json;
    std::string json = "null";        ///< Compact JSON text (Kind::Json).
    std::vector<std::uint8_t> bytes;  ///< The raw reply (Kind::Bytes).

    static Answer null() { return {}; }
    static Answer of(const Json& value) { return {Kind::Json, dump_compact(value), {}}; }
    static Answer of(const OrderedJson& value) { return {Kind::Json, dump_compact(value), {}}; }
    /// JSON text that is already compact and valid (a record's own compact form).
    static Answer json_text(std::string text) { return {Kind::Json, std::move(text), {}}; }
    static Answer raw(std::vector<std::uint8_t> data) { return {Kind::Bytes, {}, std::move(data)}; }
};

/// How a page call is answered: resolved with an Answer or rejected with an error text (a
/// message key with its "|" arguments, or one of the dispatcher's own argument texts).
struct Reply {
    bool ok = true;
    Answer answer;      ///< When ok.
    std::string error;  ///< When not ok.

    static Reply resolve(Answer a) { return {true, std::move(a), {}}; }
    static Reply reject(std::string text) { return {false, {}, std::move(text)}; }
};

/// Receives the one reply of a call, on the main thread.
using Respond = std::function<void(Reply)>;

/// A page call as the bridge hands it over.
struct Call {
    std::string name;
    /// The arguments: a JSON object of named values (anything else reads as having no keys).
    Json args = Json::object();
    /// The page sent raw bytes instead of a JSON object.
    bool bytes_payload = false;
    /// The label of the window whose own web view made the call; empty when the caller is not
    /// the whole content of a window.
    std::string window;
    /// Answers the call exactly once.
    Respond respond;
};

}  // namespace mirvo::commands
