#pragma once

// Writers of small image files for tests. Every fixture a test needs is made here, by our own
// code over the system codecs, so no test depends on a file from outside.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"

namespace mirvo::testkit {

/// Bytes of a file or block.
using Bytes = std::vector<std::uint8_t>;

/// A straight-alpha RGBA8 picture without row padding.
struct TestImage {
    std::vector<std::uint8_t> pixels{};  ///< width * height * 4 bytes.
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    /// Pointer to the four bytes of pixel (x, y).
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    /// Pointer to the four bytes of pixel (x, y).
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

/// Whether a generated picture carries varying alpha or is opaque.
enum class Alpha : std::uint8_t { Opaque, Varying };

/// A photo-like picture: smooth colour gradients with a fine noise texture, the same for the
/// same size and seed. With Alpha::Varying the alpha runs as a gradient from 0 to 255.
TestImage photo_like(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1,
                     Alpha alpha = Alpha::Opaque);

/// A picture whose pixels all differ (up to 65,536 pixels): R = index low byte, G = index high
/// byte mixed, B a third pattern. With Alpha::Varying the alpha differs per pixel too (never 0).
TestImage distinct_pixels(std::uint32_t width, std::uint32_t height, Alpha alpha = Alpha::Opaque);

/// A picture filled with one colour.
TestImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                std::uint8_t b, std::uint8_t a = 255);

/// Largest difference of any channel between two pictures of the same size (255 when the sizes
/// differ).
int max_channel_diff(const TestImage& a, const TestImage& b);
/// Largest channel difference between a picture and raw RGBA pixels of the given size.
int max_channel_diff(const TestImage& a, std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height);

// ---- EXIF ----------------------------------------------------------------------------------

/// Byte order of a TIFF structure ("II" little-endian, "MM" big-endian).
/// The byte order of an EXIF block or TIFF file: the program's own.
using mirvo::ByteOrder;

/// One IFD0 entry of an EXIF block, its value or offset field given as 4 raw value bytes in the
/// block's byte order (a SHORT value sits in the first two bytes).
struct ExifEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 3;
    std::uint32_t count = 1;
    std::uint32_t value = 0;  ///< For SHORT: the 16-bit value; else the raw 32-bit field.
};

/// An EXIF block starting at its TIFF header (no "Exif\0\0" prefix): IFD0 with an Orientation
/// entry (tag 274, SHORT, count 1) when `orientation` is given, a DateTime-free minimal layout.
Bytes make_exif(ByteOrder order, std::optional<std::uint16_t> orientation);
/// An EXIF block with the given IFD0 entries, in that order, and a zero next-IFD offset.
Bytes make_exif_entries(ByteOrder order, const std::vector<ExifEntry>& entries);
/// "Exif\0\0" followed by the block, as it sits in a JPEG APP1 segment.
Bytes with_exif_header(std::span<const std::uint8_t> block);

/// A stand-in ICC profile: a 128-byte header (size, "acsp" signature, RGB/XYZ spaces), a tag
/// count of 0 and `extra` filler bytes. Codecs keep it as opaque bytes; it is not usable by a
/// colour engine. Use the lcms2 profiles of icc_profiles.h where a real one is needed.
Bytes fake_icc(std::size_t extra = 64, std::uint8_t fill = 0x5A);

// ---- JPEG ----------------------------------------------------------------------------------

/// A raw marker segment for the JPEG writer (marker 0xE0..0xEF for APPn, 0xFE for COM).
struct JpegMarker {
    int marker = 0xE1;
    Bytes data{};
};

/// Colour layout of a written JPEG.
enum class JpegColor : std::uint8_t {
    YCbCr,  ///< Ordinary three-component file.
    Gray,   ///< One component (the picture's luma).
    Cmyk,   ///< Four components with an Adobe marker, stored inverted as Photoshop does.
    Ycck,   ///< The same inks, coded as YCCK (Adobe marker with transform 2), as Photoshop does.
};

/// Options of write_jpeg.
struct JpegOptions {
    int quality = 90;
    bool progressive = false;
    JpegColor color = JpegColor::YCbCr;
    std::optional<Bytes> exif{};  ///< EXIF block (TIFF header first); written as APP1 "Exif\0\0".
    std::optional<Bytes> icc{};   ///< ICC profile; written as APP2 "ICC_PROFILE" chunks.
    std::vector<JpegMarker> markers{};  ///< Further raw segments, written after EXIF and ICC.
    std::size_t icc_chunk = 0;          ///< ICC chunk size in bytes (0: libjpeg's 65,519).
    /// Progressive with exactly this many scans of a valid progression (1 to 2,080 for a
    /// three-component file); 0 keeps libjpeg's own script.
    int scans = 0;
};

/// A baseline or progressive JPEG of the picture (alpha is dropped).
Bytes write_jpeg(const TestImage& img, const JpegOptions& opts = {});

/// A JPEG whose SOF header claims the given size, with one tiny scan and an end marker, but no
/// real image data for that size: a decoder must refuse it before allocating.
Bytes jpeg_with_claimed_size(std::uint32_t width, std::uint32_t height);

/// A progressive JPEG of exactly `scans` scans (1 to 2,080), each a valid step of the
/// progression: the DC scan, then one coefficient of one component per scan, its bits sent from
/// the tenth down.
Bytes jpeg_with_many_scans(const TestImage& img, int scans);

// ---- PNG -----------------------------------------------------------------------------------

/// Colour type of a written PNG.
enum class PngColor : std::uint8_t { Rgba, Rgb, Gray, GrayAlpha, Palette };

/// A raw chunk for the PNG writer.
struct PngChunk {
    std::string type{};  ///< Four letters.
    Bytes data{};
    /// The length field to write instead of the data's size: a chunk that claims more bytes
    /// than it holds (its CRC still covers the data written).
    std::optional<std::uint32_t> claimed_length{};
};

/// Options of write_png.
struct PngOptions {
    PngColor color = PngColor::Rgba;
    int bit_depth = 8;            ///< 8 or 16 (16 only for Rgba, Rgb, Gray, GrayAlpha).
    bool palette_trns = true;     ///< Palette: write a tRNS chunk when some alpha is below 255.
    bool interlaced = false;      ///< Adam7.
    std::optional<Bytes> icc{};   ///< iCCP chunk (zlib-compressed profile).
    std::optional<Bytes> exif{};  ///< eXIf chunk (TIFF header first).
    bool animated = false;        ///< acTL + fcTL before IDAT: a one-frame animated PNG.
    std::vector<PngChunk> before_idat{};  ///< Further chunks written just before IDAT.
    std::vector<PngChunk> after_idat{};   ///< Further chunks written after IDAT, before IEND.
};

/// A PNG of the picture. Gray takes the R channel; 16-bit samples are v * 257 (or the 16-bit
/// pixels given to write_png16). Palette needs at most 256 distinct colours.
Bytes write_png(const TestImage& img, const PngOptions& opts = {});

/// A 16-bit RGBA PNG from 16-bit samples (width * height * 4 values, native order).
Bytes write_png16(std::span<const std::uint16_t> rgba16, std::uint32_t width, std::uint32_t height,
                  const PngOptions& opts = {});

/// A PNG of signature, IHDR (8-bit RGBA) and IEND only: no pixel data, any claimed size.
Bytes png_header_only(std::uint32_t width, std::uint32_t height);

/// One PNG chunk: length, type, data, CRC.
Bytes png_chunk(const std::string& type, std::span<const std::uint8_t> data);
/// The same with its length field set to `claimed_length` (the CRC covers `data`).
Bytes png_chunk(const PngChunk& chunk);
/// The data of a tEXt chunk: the keyword, a 0 byte and the text.
Bytes png_text(const std::string& keyword, const std::string& text);

/// Where a chunk that claims 0x7FFFFFFF bytes stands in a small PNG of `img`.
enum class ClaimAt : std::uint8_t {
    AfterHeader,     ///< first after IHDR: the probe's 64 bytes see it
    BehindText,      ///< behind a real tEXt chunk: only the decoder sees it
    AfterImageData,  ///< after IDAT: it only ends what is read
};
/// A PNG of `img` with a chunk of `type` that claims 0x7FFFFFFF bytes and holds 1 KB.
Bytes png_with_claim(const TestImage& img, const std::string& type, ClaimAt at);

// ---- WebP ----------------------------------------------------------------------------------

/// Options of write_webp.
struct WebpOptions {
    bool lossless = false;
    float quality = 90.0F;
    std::optional<Bytes> icc{};   ///< ICCP chunk.
    std::optional<Bytes> exif{};  ///< EXIF chunk (TIFF header first).
};

/// A still WebP of the picture (with a VP8X header when ICC or EXIF is given).
Bytes write_webp(const TestImage& img, const WebpOptions& opts = {});

/// An animated WebP of equally sized frames, each shown `frame_ms` milliseconds.
Bytes write_animated_webp(const std::vector<TestImage>& frames, bool lossless = true,
                          int frame_ms = 100);

// ---- GIF -----------------------------------------------------------------------------------

/// One frame of a written GIF, placed at (left, top) of the logical screen.
struct GifFrame {
    TestImage image{};  ///< Alpha 0 becomes the transparent index; other alpha is dropped.
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    bool interlaced = false;
    int delay_cs = 10;
};

/// A GIF89a of the frames on a screen of the given size; the colours of all frames together
/// (plus one transparent entry when needed) must fit into 256. Screen 0 x 0: the first frame's
/// size.
Bytes write_gif(const std::vector<GifFrame>& frames, std::uint16_t screen_width = 0,
                std::uint16_t screen_height = 0);
/// A one-frame GIF of the picture.
Bytes write_gif(const TestImage& img);

// ---- BMP -----------------------------------------------------------------------------------

/// Options of write_bmp.
struct BmpOptions {
    int bits = 24;          ///< 24 (BGR), 32 (BGRA with an alpha mask) or 8 (palette).
    bool top_down = false;  ///< Negative height: rows stored top first.
};

/// A Windows BMP of the picture.
Bytes write_bmp(const TestImage& img, const BmpOptions& opts = {});

// ---- TIFF ----------------------------------------------------------------------------------

/// Colour layout of a written TIFF.
enum class TiffColor : std::uint8_t { Rgba, Rgb, Gray };

/// Compression of a written TIFF.
enum class TiffCompression : std::uint8_t { None, Lzw, Deflate, Jpeg };

/// Options of write_tiff.
struct TiffOptions {
    TiffColor color = TiffColor::Rgba;
    int bit_depth = 8;  ///< 8 or 16; 32 writes floating-point samples (value / 255).
    TiffCompression compression = TiffCompression::Lzw;
    std::optional<std::uint16_t> orientation{};  ///< TIFF Orientation tag (1..8), when given.
    std::optional<Bytes> icc{};                  ///< ICC profile tag.
    ByteOrder order = ByteOrder::Little;
    bool planar = false;  ///< One plane per sample (PlanarConfiguration 2) instead of interleaved.
};

/// A one-directory TIFF of the picture (alpha as unassociated extra sample for Rgba).
Bytes write_tiff(const TestImage& img, const TiffOptions& opts = {});

// ---- HEIC ----------------------------------------------------------------------------------

/// Options of write_heic.
struct HeicOptions {
    int quality = 90;
    bool lossless = false;
    std::optional<Bytes> icc{};
};

/// True when libheif can encode HEVC here (an encoder plugin is present).
bool heic_encoder_available();

/// A HEIC of the picture, or nothing when no HEVC encoder is available.
std::optional<Bytes> write_heic(const TestImage& img, const HeicOptions& opts = {});

// ---- files ---------------------------------------------------------------------------------

/// A fresh, uniquely named folder under the system temp folder, removed with its contents when
/// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// The folder.
    const std::filesystem::path& path() const { return path_; }
    /// A path inside the folder.
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

/// Writes bytes to a file, replacing it; aborts the test program on failure.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// Reads a whole file (empty when it cannot be read).
Bytes read_file_bytes(const std::filesystem::path& path);

/// The names in `dir` that end in ".tmp", sorted: what a write left behind.
std::vector<std::string> temp_names_in(const std::filesystem::path& dir);

// ---- threads -------------------------------------------------------------------------------

/// Polls `done` every 2 ms until it holds: true then, false after `timeout`. For a state another
/// thread reaches, where a fixed sleep would be too short on a busy machine.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

/// Makes every atomic_write of the process fail at `step` with `err` while it lives.
class ScopedWriteFault {
public:
    ScopedWriteFault(WriteStep step, int err);
    ~ScopedWriteFault();
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};

}  // namespace mirvo::testkit
