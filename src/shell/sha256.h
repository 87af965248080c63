#pragma once

// SHA-256 (FIPS 180-4) and the base64 form the content security policy writes digests in.
// Shared by the program and the asset-table generator of the build.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mirvo::shell {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

/// Standard base64 with "=" padding.
std::string base64(std::span<const std::uint8_t> data);

/// "'sha256-<base64>'" of `text` with every CR LF read as LF.
std::string script_digest(std::string_view text);

}  // namespace mirvo::shell
