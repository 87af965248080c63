// Each row of the format table reaches the encoder it names: the file carries that format's
// signature, a quality is reported only where the row says one applies, and the row without an
// encoder is refused rather than written in some other format.

#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

#include "app/encode/encode.h"
#include "app/opts/format_table.h"
#include "base/msg_keys.h"
#include "encode_test_util.h"

namespace mirvo::encode {
namespace {

using testing_util::Bytes;
using testing_util::make_picture;

bool has_fourcc(const Bytes& file, std::string_view fourcc) {
    return std::search(file.begin(), file.end(), fourcc.begin(), fourcc.end()) != file.end();
}

// The media type the file's first bytes say, or "" when none of ours.
std::string_view sniffed_media_type(const Bytes& file) {
    const auto starts = [&](std::initializer_list<std::uint8_t> sig) {
        return file.size() >= sig.size() && std::equal(sig.begin(), sig.end(), file.begin());
    };
    if (starts({0xFF, 0xD8, 0xFF}))
        return "image/jpeg";
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}))
        return "image/png";
    if (starts({'R', 'I', 'F', 'F'}) && file.size() >= 12 &&
        std::string_view(reinterpret_cast<const char*>(file.data()) + 8, 4) == "WEBP") {
        return "image/webp";
    }
    return "";
}

TEST(FormatRows, EveryRowWritesWithTheEncoderItNames) {
    opts::Out out;
    out.quality = 37;
    out.bg = "#336699";
    for (const opts::FormatRow& row : opts::kFormats) {
        SCOPED_TRACE(row.name);
        const decode::DecodedImage picture = make_picture(33, 21, 5, /*ramp_alpha=*/true);
        auto written = encode_with_limit(picture, out, row.format, never_cancelled());
        if (row.encoder == opts::Encoder::None) {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error().key, kImgErrEncode);
            EXPECT_FALSE(encode_image(picture, row.format, 37, never_cancelled()).has_value());
            continue;
        }
        ASSERT_TRUE(written.has_value()) << written.error().wire();
        EXPECT_EQ(sniffed_media_type(written->bytes), row.media_type);
        EXPECT_EQ(written->quality, row.lossy ? 37 : 0);
        EXPECT_EQ(written->width, 33u);
        EXPECT_EQ(written->height, 21u);
        if (row.media_type == "image/webp") {
            EXPECT_EQ(has_fourcc(written->bytes, "VP8L"), !row.lossy);
            EXPECT_EQ(has_fourcc(written->bytes, "VP8 "), row.lossy);
        }
    }
}

TEST(FormatRows, OnlyTheSameRowLacksAnExtensionAndAnEncoder) {
    for (const opts::FormatRow& row : opts::kFormats) {
        SCOPED_TRACE(row.name);
        const bool same = row.format == opts::OutFormat::Same;
        EXPECT_EQ(row.encoder == opts::Encoder::None, same);
        EXPECT_EQ(row.extension.empty(), same);
    }
    // A value outside the enumeration has no encoder either.
    EXPECT_EQ(opts::format_row(static_cast<opts::OutFormat>(9)).encoder, opts::Encoder::None);
}

}  // namespace
}  // namespace mirvo::encode
