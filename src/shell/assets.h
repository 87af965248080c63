#pragma once

// The page's files, built into the program from the front-end folder "renderer" at build time
// (every entry Brotli-compressed) and answered from memory: nothing is read from disk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mirvo::shell {

/// One embedded file: its key (the path below "renderer" with "/" separators and a leading
/// "/", case kept) and its Brotli stream.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> stored;
    std::size_t plain_size = 0;
};

/// The generated table, sorted by key (byte order).
std::span<const AssetEntry> asset_table();

/// The digests of the table's script files ("*.js"), one "'sha256-<base64>'" per file in key
/// order, taken over the text with every CR LF read as LF.
std::span<const std::string_view> script_digests();

/// The digests of the inline scripts of an HTML page of the table; empty for a page without
/// any, and for a key that is not an HTML page.
std::span<const std::string_view> inline_script_digests(std::string_view page_key);

/// The entry with exactly this key, or null.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key);

/// Steps 1 to 3 of a request: drops one trailing "/", decodes percent-escapes (a byte sequence
/// that is not UTF-8 becomes U+FFFD), and gives "index.html" when nothing is left, else the
/// rest without one leading "/". `raw_path` is the path as it stands in the request URI, not
/// yet decoded, without query or fragment.
std::string request_name(std::string_view raw_path);

/// The entry a request is answered with: "/" + name, else name + ".html", else
/// name + "/index.html", else "/index.html". Null only when the table has no "/index.html".
const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view raw_path);

/// The content type of a key by its extension ("text/html; charset=utf-8", "text/javascript;
/// charset=utf-8", "font/woff2", ...; "application/octet-stream" for anything unknown).
std::string_view asset_content_type(std::string_view key);

/// Whether a key names an HTML page (".html", any capitals).
bool is_html_key(std::string_view key);

/// The plain bytes of an entry. Fails with "img.err.broken" when the stream does not decode to
/// exactly `plain_size` bytes.
Result<std::vector<std::uint8_t>> asset_bytes(const AssetEntry& entry);

/// A request's answer: what the shell sends back to the web view.
struct ServedAsset {
    std::string_view key;
    std::string_view content_type;
    std::vector<std::uint8_t> body;
    /// The "Content-Security-Policy" header value, set for HTML pages only.
    std::optional<std::string_view> policy;
};

/// Answers a request path from a table (resolve, decompress, type, policy for HTML). Fails
/// with "img.err.not_found" only for a table without "/index.html", and with
/// "img.err.broken" for an entry that does not decompress.
Result<ServedAsset> serve_asset(std::span<const AssetEntry> table, std::string_view raw_path);
/// The same from the built-in table.
Result<ServedAsset> serve_asset(std::string_view raw_path);

}  // namespace mirvo::shell
