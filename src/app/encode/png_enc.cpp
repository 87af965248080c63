#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <zlib.h>

#include "app/encode/encoders.h"
#include "base/bytes.h"
#include "base/msg_keys.h"

// A small PNG writer of our own over zlib. It writes the colour profile and the EXIF block as
// they are given; libpng checks profiles and refuses or silently drops some that the colour
// engine accepts, which would leave the pixels in a colour space the file no longer names.

namespace mirvo::encode {

namespace {

constexpr std::uint32_t kMaxChunk = 0x7FFFFFFFu;  // PNG chunk lengths are 31-bit.
constexpr std::size_t kMinGrow = std::size_t{64} * 1024;

std::uint32_t crc_of(const std::uint8_t* p, std::size_t n) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        const auto step = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        crc = crc32(crc, p, step);
        p += step;
        n -= step;
    }
    return static_cast<std::uint32_t>(crc);
}

// Appends a chunk whose data is already complete.
bool put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
               std::span<const std::uint8_t> data) {
    if (data.size() > kMaxChunk)
        return false;
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    append_be32(out, crc_of(out.data() + start, out.size() - start));
    return true;
}

// Owner of a deflate stream.
struct Deflater {
    z_stream zs{};
    bool ready = false;
    Deflater() = default;
    ~Deflater() {
        if (ready)
            deflateEnd(&zs);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

// zlib-compresses a whole block (the colour profile of iCCP) at level 9.
bool compress_block(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    if (in.size() > std::numeric_limits<uLong>::max() / 2)
        return false;
    uLongf len = compressBound(static_cast<uLong>(in.size()));
    const std::size_t start = out.size();
    out.resize(start + len);
    if (compress2(out.data() + start, &len, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK)
        return false;
    out.resize(start + len);
    return true;
}

// Sum of the filtered bytes read as signed values: the usual cheap guess of which filter
// compresses a row best.
std::uint64_t cost(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned v = p[i];
        sum += v < 128 ? v : 256 - v;
    }
    return sum;
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    if (pb <= pc)
        return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Writes the five filtered forms of a row into `cand` (each 1 + n bytes, filter type first)
// and returns the index of the cheapest.
std::size_t filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                       std::size_t bpp, std::array<std::vector<std::uint8_t>, 5>& cand) {
    for (std::size_t f = 0; f < 5; ++f)
        cand[f][0] = static_cast<std::uint8_t>(f);
    std::uint8_t* none = cand[0].data() + 1;
    std::uint8_t* sub = cand[1].data() + 1;
    std::uint8_t* up = cand[2].data() + 1;
    std::uint8_t* avg = cand[3].data() + 1;
    std::uint8_t* pae = cand[4].data() + 1;
    std::memcpy(none, cur, n);
    for (std::size_t i = 0; i < n; ++i) {
        const int x = cur[i];
        const int a = i >= bpp ? cur[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        sub[i] = static_cast<std::uint8_t>(x - a);
        up[i] = static_cast<std::uint8_t>(x - b);
        avg[i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        pae[i] = static_cast<std::uint8_t>(x - paeth(a, b, c));
    }
    std::size_t best = 0;
    std::uint64_t best_cost = cost(none, n);
    for (std::size_t f = 1; f < 5; ++f) {
        const std::uint64_t c = cost(cand[f].data() + 1, n);
        if (c < best_cost) {
            best_cost = c;
            best = f;
        }
    }
    return best;
}

bool is_opaque(std::span<const std::uint8_t> rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255)
            return false;
    return true;
}

// Feeds `in` to deflate, growing `out` (whose first `used` bytes are taken) as needed.
bool deflate_into(z_stream& zs, const std::uint8_t* in, std::size_t n, int flush,
                  std::vector<std::uint8_t>& out, std::size_t& used) {
    zs.next_in = const_cast<Bytef*>(in);  // zlib does not write through next_in.
    zs.avail_in = static_cast<uInt>(n);
    for (;;) {
        if (used == out.size())
            out.resize(out.size() + std::max(kMinGrow, out.size() / 2));
        const std::size_t room = std::min<std::size_t>(out.size() - used, 1u << 30);
        zs.next_out = out.data() + used;
        zs.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&zs, flush);
        used += room - zs.avail_out;
        if (rc == Z_STREAM_ERROR)
            return false;
        if (flush == Z_FINISH) {
            if (rc == Z_STREAM_END)
                return true;
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return false;
            continue;
        }
        if (zs.avail_in == 0 && zs.avail_out != 0)
            return true;
    }
}

bool fits_png(const decode::DecodedImage& image) {
    return image.width != 0 && image.height != 0 && image.width <= kMaxChunk &&
           image.height <= kMaxChunk;
}

// 8-bit truecolour, with alpha unless every pixel is opaque.
void put_header(std::vector<std::uint8_t>& out, const decode::DecodedImage& image, bool opaque) {
    std::vector<std::uint8_t> ihdr;
    append_be32(ihdr, image.width);
    append_be32(ihdr, image.height);
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(opaque ? 2 : 6), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
}

bool put_profile(std::vector<std::uint8_t>& out, const decode::DecodedImage& image) {
    if (!image.icc || image.icc->empty())
        return true;
    static constexpr char kName[] = "ICC profile";  // with its terminating 0
    std::vector<std::uint8_t> iccp(kName, kName + sizeof(kName));
    iccp.push_back(0);  // compression method: deflate
    return compress_block(*image.icc, iccp) && put_chunk(out, "iCCP", iccp);
}

bool put_exif(std::vector<std::uint8_t>& out, const decode::DecodedImage& image) {
    if (!image.exif || image.exif->empty())
        return true;
    return put_chunk(out, "eXIf", *image.exif);
}

void pack_rgb_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        dst[x * 3] = src[x * 4];
        dst[x * 3 + 1] = src[x * 4 + 1];
        dst[x * 3 + 2] = src[x * 4 + 2];
    }
}

// Filters every row and deflates it into `out` after its first `used` bytes.
bool deflate_rows(const decode::DecodedImage& image, bool opaque, std::vector<std::uint8_t>& out,
                  std::size_t& used) {
    const std::size_t bpp = opaque ? 3 : 4;
    const std::size_t row_bytes = std::size_t{image.width} * bpp;
    Deflater z;
    if (deflateInit2(&z.zs, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    z.ready = true;

    std::array<std::vector<std::uint8_t>, 5> cand;
    for (auto& c : cand)
        c.resize(row_bytes + 1);
    // Previous and current rows in the written layout (RGB rows are packed here).
    std::vector<std::uint8_t> zero_row(row_bytes, 0);
    std::vector<std::uint8_t> packed[2];
    if (opaque) {
        packed[0].resize(row_bytes);
        packed[1].resize(row_bytes);
    }
    const std::uint8_t* prev = zero_row.data();
    const std::size_t src_stride = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* cur = image.pixels.data() + y * src_stride;
        if (opaque) {
            std::uint8_t* dst = packed[y & 1].data();
            pack_rgb_row(cur, dst, image.width);
            cur = dst;
        }
        const std::size_t f = filter_row(cur, prev, row_bytes, bpp, cand);
        if (!deflate_into(z.zs, cand[f].data(), row_bytes + 1, Z_NO_FLUSH, out, used))
            return false;
        prev = cur;
    }
    return deflate_into(z.zs, nullptr, 0, Z_FINISH, out, used);
}

// The image data goes straight into `out` as one IDAT chunk; its length and CRC are filled in
// once the stream is complete.
bool put_image_data(std::vector<std::uint8_t>& out, const decode::DecodedImage& image,
                    bool opaque) {
    const std::size_t idat_start = out.size();
    out.insert(out.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
    std::size_t used = out.size();
    out.resize(used + std::max(kMinGrow, image.pixels.size() / 8));
    if (!deflate_rows(image, opaque, out, used))
        return false;
    out.resize(used);

    const std::size_t idat_len = used - idat_start - 8;
    if (idat_len > kMaxChunk)
        return false;
    store_be32(out.data() + idat_start, static_cast<std::uint32_t>(idat_len));
    append_be32(out, crc_of(out.data() + idat_start + 4, idat_len + 4));
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const decode::DecodedImage& image) {
    MI_CHECK(image.pixels.size() == std::size_t{image.width} * image.height * 4);
    if (!fits_png(image))
        return fail(kImgErrEncode);
    const bool opaque = is_opaque(image.pixels);
    std::vector<std::uint8_t> out;
    out.insert(out.end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    put_header(out, image, opaque);
    if (!put_profile(out, image) || !put_exif(out, image) || !put_image_data(out, image, opaque))
        return fail(kImgErrEncode);
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace mirvo::encode
