#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "app/encode/encoders.h"
#include "base/msg_keys.h"

namespace mirvo::encode {

namespace {

// An APPn segment holds at most 65,533 data bytes (the 16-bit length counts itself).
constexpr std::size_t kMaxMarkerData = 65533;
constexpr std::size_t kExifPrefix = 6;                          // "Exif" 00 00
constexpr std::size_t kIccPrefix = 14;                          // "ICC_PROFILE" 00, seq, count
constexpr std::size_t kIccChunk = kMaxMarkerData - kIccPrefix;  // 65,519
constexpr std::size_t kMaxIccChunks = 254;
constexpr std::uint8_t kQualityFullChroma = 90;

// Progressive script: the DC of each component alone, then the AC coefficients in three
// spectral bands, one component per scan; spectral selection only, no successive approximation.
constexpr jpeg_scan_info kScans[12] = {
    {1, {0, 0, 0, 0}, 0, 0, 0, 0},   {1, {1, 0, 0, 0}, 0, 0, 0, 0},
    {1, {2, 0, 0, 0}, 0, 0, 0, 0},   {1, {0, 0, 0, 0}, 1, 20, 0, 0},
    {1, {1, 0, 0, 0}, 1, 20, 0, 0},  {1, {2, 0, 0, 0}, 1, 20, 0, 0},
    {1, {0, 0, 0, 0}, 21, 41, 0, 0}, {1, {1, 0, 0, 0}, 21, 41, 0, 0},
    {1, {2, 0, 0, 0}, 21, 41, 0, 0}, {1, {0, 0, 0, 0}, 42, 63, 0, 0},
    {1, {1, 0, 0, 0}, 42, 63, 0, 0}, {1, {2, 0, 0, 0}, 42, 63, 0, 0},
};

// The compressor, its error manager and the memory destination, released by the destructor.
// libjpeg reports errors through error_exit, which jumps back into write_all.
struct JpegWriter {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    std::jmp_buf jump{};
    unsigned char* mem = nullptr;
    unsigned long mem_size = 0;  // NOLINT(google-runtime-int): libjpeg's type.
    bool created = false;

    JpegWriter() = default;
    ~JpegWriter() {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(
            mem);  // NOLINT(cppcoreguidelines-no-malloc): jpeg_mem_dest allocates with malloc.
    }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;
};

extern "C" void jpeg_error_exit(j_common_ptr cinfo) {
    auto* writer = reinterpret_cast<JpegWriter*>(cinfo->client_data);
    std::longjmp(writer->jump, 1);
}

// Warnings are not worth a line on stderr; the result is checked by its return value.
extern "C" void jpeg_quiet_message(j_common_ptr /*cinfo*/) {}

// The segments written after APP0, prepared before compression so that no C++ object with a
// destructor lives in the frame that calls setjmp.
struct Segments {
    const std::vector<std::uint8_t>* exif = nullptr;  // "Exif" 00 00 + block, or null
    const std::vector<std::vector<std::uint8_t>>* icc = nullptr;
};

// The only function that calls setjmp. It holds no objects with destructors and changes only
// state that lives in `w`, so a jump back leaves everything for ~JpegWriter to release.
bool write_all(JpegWriter& w, const decode::DecodedImage& image, std::uint8_t quality,
               const Segments& segments) {
    if (setjmp(w.jump) != 0)
        return false;
    w.cinfo.err = jpeg_std_error(&w.err);
    w.err.error_exit = jpeg_error_exit;
    w.err.output_message = jpeg_quiet_message;
    // jpeg_create_compress keeps client_data, so the error handler finds the writer even if
    // creation itself fails.
    w.cinfo.client_data = &w;
    jpeg_create_compress(&w.cinfo);
    w.created = true;
    jpeg_mem_dest(&w.cinfo, &w.mem, &w.mem_size);

    w.cinfo.image_width = image.width;
    w.cinfo.image_height = image.height;
    w.cinfo.input_components = 4;
    w.cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&w.cinfo);
    jpeg_set_colorspace(&w.cinfo, JCS_YCbCr);
    // Baseline tables: IJG scaling gives entries above 255 at low qualities, which 8-bit
    // files may not carry, so they are clamped.
    jpeg_set_quality(&w.cinfo, quality, TRUE);
    const int luma = quality < kQualityFullChroma ? 2 : 1;
    w.cinfo.comp_info[0].h_samp_factor = luma;
    w.cinfo.comp_info[0].v_samp_factor = luma;
    for (int c = 1; c < 3; ++c) {
        w.cinfo.comp_info[c].h_samp_factor = 1;
        w.cinfo.comp_info[c].v_samp_factor = 1;
    }
    w.cinfo.optimize_coding = TRUE;
    w.cinfo.restart_interval = 0;
    w.cinfo.restart_in_rows = 0;
    w.cinfo.scan_info = kScans;
    w.cinfo.num_scans = 12;
    w.cinfo.write_JFIF_header = TRUE;
    w.cinfo.JFIF_major_version = 1;
    w.cinfo.JFIF_minor_version = 2;
    w.cinfo.density_unit = 0;
    w.cinfo.X_density = 1;
    w.cinfo.Y_density = 1;

    jpeg_start_compress(&w.cinfo, TRUE);
    if (segments.exif != nullptr)
        jpeg_write_marker(&w.cinfo, JPEG_APP0 + 1, segments.exif->data(),
                          static_cast<unsigned int>(segments.exif->size()));
    if (segments.icc != nullptr)
        for (const auto& chunk : *segments.icc)
            jpeg_write_marker(&w.cinfo, JPEG_APP0 + 2, chunk.data(),
                              static_cast<unsigned int>(chunk.size()));

    const std::size_t stride = std::size_t{image.width} * 4;
    // libjpeg only reads the rows it is given; its row type is not const.
    auto* base = const_cast<std::uint8_t*>(image.pixels.data());
    constexpr JDIMENSION kBatch = 16;
    JSAMPROW rows[kBatch];
    while (w.cinfo.next_scanline < w.cinfo.image_height) {
        const JDIMENSION n =
            std::min<JDIMENSION>(kBatch, w.cinfo.image_height - w.cinfo.next_scanline);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = base + (std::size_t{w.cinfo.next_scanline} + i) * stride;
        jpeg_write_scanlines(&w.cinfo, rows, n);
    }
    jpeg_finish_compress(&w.cinfo);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const decode::DecodedImage& image,
                                              std::uint8_t quality) {
    MI_CHECK(image.pixels.size() == std::size_t{image.width} * image.height * 4);
    if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
        image.height > JPEG_MAX_DIMENSION)
        return fail(kImgErrEncode);

    Segments segments;
    std::vector<std::uint8_t> exif_data;
    // A block that does not fit one APP1 segment is left out; the picture is still written.
    if (image.exif && image.exif->size() + kExifPrefix <= kMaxMarkerData) {
        static constexpr std::uint8_t kPrefix[kExifPrefix] = {'E', 'x', 'i', 'f', 0, 0};
        exif_data.resize(kExifPrefix + image.exif->size());
        std::memcpy(exif_data.data(), kPrefix, kExifPrefix);
        if (!image.exif->empty())
            std::memcpy(exif_data.data() + kExifPrefix, image.exif->data(), image.exif->size());
        segments.exif = &exif_data;
    }
    std::vector<std::vector<std::uint8_t>> icc_chunks;
    if (image.icc && !image.icc->empty()) {
        const std::size_t len = image.icc->size();
        const std::size_t count = (len + kIccChunk - 1) / kIccChunk;
        if (count > kMaxIccChunks)
            return fail(kImgErrEncode);
        icc_chunks.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t begin = i * kIccChunk;
            const std::size_t end = std::min(len, begin + kIccChunk);
            static constexpr char kName[] = "ICC_PROFILE";  // with its terminating 0
            static_assert(sizeof(kName) + 2 == kIccPrefix);
            std::vector<std::uint8_t> chunk(kIccPrefix + end - begin);
            std::memcpy(chunk.data(), kName, sizeof(kName));
            chunk[kIccPrefix - 2] = static_cast<std::uint8_t>(i + 1);
            chunk[kIccPrefix - 1] = static_cast<std::uint8_t>(count);
            std::memcpy(chunk.data() + kIccPrefix, image.icc->data() + begin, end - begin);
            icc_chunks.push_back(std::move(chunk));
        }
        segments.icc = &icc_chunks;
    }

    JpegWriter writer;
    if (!write_all(writer, image, quality, segments))
        return fail(kImgErrEncode);
    if (writer.mem == nullptr)
        return fail(kImgErrEncode);
    return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.mem_size);
}

}  // namespace mirvo::encode
