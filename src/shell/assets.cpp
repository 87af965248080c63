/*
 * Answers the web view's request paths from a table of Brotli-compressed files held in memory. A
 * raw path is turned into a name, the name is tried against the table under several keys, and the
 * entry found is decompressed and given a content type. HTML pages also get a content security
 * policy. Type and policy follow the key of the entry found, not the path asked for, which matters
 * when a request falls back to the index page.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "base/msg_keys.h"
#include "base/text.h"
#include "shell/security.h"

namespace mirvo::shell {
namespace {

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so a "%" among the last two characters is copied
        // as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_digit_value(s[i + 1]);
            const int lo = hex_digit_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view extension_of(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return key.substr(dot + 1);
}

}  // namespace

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key) {
    // Scans from the front, so it does not depend on the table's order. The result points into the
    // table and is valid only as long as the table's storage.
    const auto it = std::ranges::find_if(table, [&](const AssetEntry& e) { return e.key == key; });
    return it == table.end() ? nullptr : &*it;
}

std::string request_name(std::string_view raw_path) {
    // Done before decoding, so only a literal slash is dropped here; one written as "%2F" at the
    // end stays in the name.
    if (raw_path.ends_with('/'))
        raw_path.remove_suffix(1);
    // Escapes are decoded before the UTF-8 repair because one character may span several: "%C3%A9"
    // is valid only once both bytes are joined.
    std::string name = lossy_utf8(percent_decode(raw_path));
    if (name.empty())
        return "index.html";
    if (name.front() == '/')
        name.erase(0, 1);
    return name;
}

const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view raw_path) {
    const std::string name = request_name(raw_path);
    // The order decides which file wins. "/about" tries "/about", "/about.html",
    // "/about/index.html", then "/index.html", so an unknown path gets the index page rather than
    // an error.
    for (const std::string& key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                   std::string("/index.html")}) {
        if (const AssetEntry* e = find_asset(table, key))
            return e;
    }
    return nullptr;
}

std::string_view asset_content_type(std::string_view key) {
    struct Type {
        std::string_view ext;
        std::string_view type;
    };
    // The count must match the rows: a spare slot would hold an empty extension, match keys
    // without one and give them an empty type.
    static constexpr std::array<Type, 13> kTypes{{
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"txt", "text/plain; charset=utf-8"},
    }};
    const std::string ext = lower_ascii(extension_of(key));
    for (const Type& t : kTypes) {
        if (t.ext == ext)
            return t.type;
    }
    return "application/octet-stream";
}

bool is_html_key(std::string_view key) {
    return lower_ascii(extension_of(key)) == "html";
}

Result<std::vector<std::uint8_t>> asset_bytes(const AssetEntry& entry) {
    std::vector<std::uint8_t> out(entry.plain_size);
    // Goes in as the room available in out and comes back as the number of bytes written.
    std::size_t decoded = entry.plain_size;
    // A stream longer than the announced size fails for want of room; a shorter one is caught
    // by the count.
    const BrotliDecoderResult r =
        BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &decoded, out.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.plain_size)
        return fail(kImgErrBroken);
    return out;
}

Result<ServedAsset> serve_asset(std::span<const AssetEntry> table, std::string_view raw_path) {
    const AssetEntry* entry = resolve_asset(table, raw_path);
    if (entry == nullptr)
        return fail(kImgErrNotFound);
    MI_ASSIGN_OR_RETURN(auto body, asset_bytes(*entry));
    // Only the body is owned by the answer; the key still views the table's text.
    ServedAsset served{entry->key, asset_content_type(entry->key), std::move(body), std::nullopt};
    if (is_html_key(entry->key))
        served.policy = content_security_policy();
    return served;
}

Result<ServedAsset> serve_asset(std::string_view raw_path) {
    return serve_asset(asset_table(), raw_path);
}

}  // namespace mirvo::shell
