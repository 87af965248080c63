/*
 * Tells an image's format from its first bytes and reads its dimensions without decoding pixels.
 * The probe checks the file's length, reads a short head, sniffs the format from it and gives
 * either the head or the path to that format's size reader. Sniffing tries the ISO media box first
 * and then a table of signatures. Whatever the format reports must pass the dimension check, which
 * the JPEG, PNG and TIFF decoders also call before they allocate pixels.
 */
#include "app/decode/probe.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/decode/formats.h"
#include "base/bytes.h"
#include "base/file_io.h"
#include "base/image_limits.h"
#include "base/msg_keys.h"

namespace mirvo::decode {

namespace {

constexpr std::uint64_t kMaxFileLength = 1'073'741'824;
// Covers the longest signature in the table (12 bytes) and the 24 bytes that png_dims needs.
constexpr std::size_t kHeadBytes = 64;
// Keeps a huge box length from stretching the brand scan. With the probe's 64-byte head, the
// head's own end comes first.
constexpr std::size_t kBrandScanBytes = 256;

bool has_prefix(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
    if (b.size() < at + sig.size())
        return false;
    return std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

bool is_heif_brand(std::span<const std::uint8_t> w) {
    static constexpr std::array<std::string_view, 7> kBrands = {"heic", "heix", "hevc", "heim",
                                                                "heis", "mif1", "msf1"};
    for (auto b : kBrands) {
        if (has_prefix(w, b))
            return true;
    }
    return false;
}

// Walks the four-byte words of the leading ftyp box. The caller guarantees more than 12 bytes, so
// the box length and the major brand at offset 8 can be read. A box length below 12 leaves only
// the major brand to look at. With a box of 24 bytes and a head of 64, the words at 8, 12, 16 and
// 20 are tested.
SourceKind sniff_iso_media(std::span<const std::uint8_t> head) {
    const std::uint32_t box = load_be32(head, 0);
    std::size_t end = 12;
    if (box >= 12)
        end = std::min<std::size_t>({std::size_t{box}, head.size(), kBrandScanBytes});
    end -= end % 4;
    bool heif = false;
    bool avif = false;
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
        const auto word = head.subspan(at, 4);
        heif = heif || is_heif_brand(word);
        avif = avif || has_prefix(word, "avif") || has_prefix(word, "avis");
    }
    // An AVIF brand outweighs the HEIF ones, because AVIF files may list the generic mif1 as well.
    return heif && !avif ? SourceKind::Heif : SourceKind::Unsupported;
}

struct Signature {
    // The range is half-open: 4 and 8 skip bytes 4 to 7 of a RIFF header. With 0 and 0 nothing is
    // skipped, so the '?' in "#?RADIANCE" must match literally.
    std::string_view bytes;  // '?' at a position listed in `any_from`..`any_to` matches anything
    std::size_t any_from = 0;
    std::size_t any_to = 0;
    SourceKind kind;
};

using namespace std::string_view_literals;

// Checked in this order; the first match wins.
constexpr std::array<Signature, 22> kSignatures = {{
    {"\x89PNG\r\n\x1a\n"sv, 0, 0, SourceKind::Png},
    {"\xff\xd8\xff"sv, 0, 0, SourceKind::Jpeg},
    {"GIF89a"sv, 0, 0, SourceKind::Gif},
    {"GIF87a"sv, 0, 0, SourceKind::Gif},
    {"RIFF????WEBP"sv, 4, 8, SourceKind::WebP},
    {"MM\x00\x2a"sv, 0, 0, SourceKind::Tiff},
    {"II\x2a\x00"sv, 0, 0, SourceKind::Tiff},
    {"DDS "sv, 0, 0, SourceKind::Unsupported},
    {"BM"sv, 0, 0, SourceKind::Bmp},
    {"\x00\x00\x01\x00"sv, 0, 0, SourceKind::Unsupported},
    {"#?RADIANCE"sv, 0, 0, SourceKind::Unsupported},
    {"\x00\x00??ftypavif"sv, 2, 4, SourceKind::Unsupported},
    {"\x76\x2f\x31\x01"sv, 0, 0, SourceKind::Unsupported},
    {"qoif"sv, 0, 0, SourceKind::Unsupported},
    {"P1"sv, 0, 0, SourceKind::Unsupported},
    {"P2"sv, 0, 0, SourceKind::Unsupported},
    {"P3"sv, 0, 0, SourceKind::Unsupported},
    {"P4"sv, 0, 0, SourceKind::Unsupported},
    {"P5"sv, 0, 0, SourceKind::Unsupported},
    {"P6"sv, 0, 0, SourceKind::Unsupported},
    {"P7"sv, 0, 0, SourceKind::Unsupported},
    {"farbfeld"sv, 0, 0, SourceKind::Unsupported},
}};

bool matches(std::span<const std::uint8_t> head, const Signature& s) {
    if (head.size() < s.bytes.size())
        return false;
    for (std::size_t i = 0; i < s.bytes.size(); ++i) {
        if (i >= s.any_from && i < s.any_to)
            continue;
        if (head[i] != static_cast<std::uint8_t>(s.bytes[i]))
            return false;
    }
    return true;
}

}  // namespace

SourceKind sniff_format(std::span<const std::uint8_t> head) {
    if (head.size() > 12 && has_prefix(head, "ftyp", 4))
        return sniff_iso_media(head);
    for (const auto& s : kSignatures) {
        if (matches(head, s))
            return s.kind;
    }
    return SourceKind::Unsupported;
}

Result<void> check_dimensions(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        return fail(kImgErrBroken);
    // The product is taken in 64 bits: 65,536 x 65,536 would wrap to 0 in 32 bits and pass.
    if (width > kMaxImageSide || height > kMaxImageSide ||
        std::uint64_t{width} * height > kMaxImagePixels) {
        return fail(kImgErrTooBig, std::to_string(width), std::to_string(height));
    }
    return ok();
}

Result<ProbeInfo> probe_image(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(map_io_error(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0)
        return fail(kImgErrBroken);
    if (length > kMaxFileLength)
        return fail(kImgErrFileBig);

    MI_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> head, read_file_head(path, kHeadBytes));
    const std::span<const std::uint8_t> bytes(head);

    // Starts as a failure, so a path through the switch that assigns nothing still ends in an
    // error.
    Result<detail::Dims> dims = fail(kImgErrUnsupported);
    switch (sniff_format(bytes)) {
        case SourceKind::Unsupported:
            return fail(kImgErrUnsupported);
        case SourceKind::Jpeg:
            // JPEG, TIFF and HEIF are read from the path, since their dimensions may lie well
            // beyond the head.
            dims = detail::jpeg_dims_file(path);
            break;
        case SourceKind::Png:
            dims = detail::png_dims(bytes);
            // A chunk in the bytes at hand may already claim more than the file holds.
            if (dims.has_value()) {
                // Only success or failure matters here; the length itself is dropped. IHDR ends at
                // byte 33, so the header of the next chunk is within the 64 bytes and is held
                // against the real file length.
                const Result<std::uint64_t> readable = detail::png_readable_length(bytes, length);
                if (!readable.has_value())
                    dims = fail(readable.error());
            }
            break;
        case SourceKind::WebP:
            dims = detail::webp_dims(bytes);
            break;
        case SourceKind::Gif:
            dims = detail::gif_dims(bytes);
            break;
        case SourceKind::Bmp:
            dims = detail::bmp_dims(bytes);
            break;
        case SourceKind::Tiff:
            dims = detail::tiff_dims_file(path);
            break;
        case SourceKind::Heif:
            dims = detail::heif_dims_file(path);
            break;
    }
    if (!dims.has_value())
        return fail(dims.error());
    MI_TRY(check_dimensions(dims->width, dims->height));
    return ProbeInfo{dims->width, dims->height, length};
}

}  // namespace mirvo::decode
