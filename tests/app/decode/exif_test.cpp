// The EXIF orientation reader and the "Exif\0\0" prefix.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/decode/decode.h"
#include "support/fixtures.h"

namespace mirvo::decode {
namespace {

using testkit::ByteOrder;
using testkit::Bytes;
using testkit::ExifEntry;

TEST(ExifOrientation, EveryValueInBothByteOrders) {
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        for (std::uint16_t v = 0; v <= 10; ++v) {
            // The loop runs past both ends of the valid range 1 to 8, so 0, 9 and 10 must read as
            // 1, the same answer as a block with no orientation entry.
            const std::uint8_t want = v >= 1 && v <= 8 ? static_cast<std::uint8_t>(v) : 1;
            EXPECT_EQ(read_exif_orientation(testkit::make_exif(order, v)), want)
                << "value " << v << (order == ByteOrder::Little ? " II" : " MM");
        }
        EXPECT_EQ(read_exif_orientation(testkit::make_exif(order, std::nullopt)), 1);
    }
}

TEST(ExifOrientation, OnlyAWellFormedEntryCounts) {
    struct Case {
        const char* name;
        Bytes block;
        std::uint8_t want;
    };
    // Each entry is tag, type, count, value. Tag 274 is orientation, and it counts only as type 3
    // (a 16-bit number) with count 1.
    const auto entries = [](std::vector<ExifEntry> e) {
        return testkit::make_exif_entries(ByteOrder::Big, e);
    };
    Bytes offset_past_end = testkit::make_exif(ByteOrder::Little, 6);
    // Bytes 4 to 7 hold the directory's offset, low byte first here, so it changes from 8 to 240.
    offset_past_end[4] = 0xF0;
    Bytes huge_count = testkit::make_exif(ByteOrder::Little, 6);
    // The entry count sits at offset 8, right after the header. It now claims 65535 entries, and
    // the reader must still find the real one without running off the end.
    huge_count[8] = 0xFF;
    huge_count[9] = 0xFF;
    Bytes short_entry = testkit::make_exif(ByteOrder::Little, 6);
    // Header 8, count 2 and a first entry of 12 bytes leave only 6 of the orientation entry's 12
    // bytes, so its value is missing.
    short_entry.resize(8 + 2 + 12 + 6);  // the orientation entry is cut
    Bytes ends_at_entry = testkit::make_exif(ByteOrder::Little, 6);
    ends_at_entry.resize(8 + 2 + 12 + 12);  // nothing after the orientation entry
    Bytes not_42 = testkit::make_exif(ByteOrder::Little, 6);
    not_42[2] = 43;
    Bytes mixed_marks = testkit::make_exif(ByteOrder::Little, 6);
    mixed_marks[1] = 'M';
    // The search stops at the first orientation entry of the right type and count, even if its
    // value is out of range: 9 followed by 6 gives 1, not 6. An entry of the wrong type does not
    // stop it, so a type 4 entry followed by a valid 7 gives 7.
    const std::vector<Case> cases = {
        {"second_entry", entries({{0x0100, 3, 1, 9}, {274, 3, 1, 6}}), 6},
        {"type_long", entries({{274, 4, 1, 6}}), 1},
        {"count_two", entries({{274, 3, 2, 6}}), 1},
        {"first_match_wins", entries({{274, 3, 1, 3}, {274, 3, 1, 6}}), 3},
        {"first_match_out_of_range", entries({{274, 3, 1, 9}, {274, 3, 1, 6}}), 1},
        {"bad_type_skipped", entries({{274, 4, 1, 5}, {274, 3, 1, 7}}), 7},
        {"ifd_offset_past_end", offset_past_end, 1},
        {"entry_count_past_end_reads_what_is_there", huge_count, 6},
        {"entry_cut", short_entry, 1},
        {"block_ends_with_the_entry", ends_at_entry, 6},
        {"not_42", not_42, 1},
        {"mixed_byte_order_marks", mixed_marks, 1},
        {"seven_bytes", {'I', 'I', 42, 0, 8, 0, 0}, 1},
        {"empty", {}, 1},
        {"with_prefix_unstripped", testkit::with_exif_header(testkit::make_exif(ByteOrder::Big, 6)),
         1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_exif_orientation(c.block), c.want) << c.name;
}

TEST(ExifHeader, StripsOnlyTheFullPrefix) {
    const Bytes block = testkit::make_exif(ByteOrder::Big, 6);
    const Bytes prefixed = testkit::with_exif_header(block);
    const auto stripped = strip_exif_header(prefixed);
    EXPECT_EQ(Bytes(stripped.begin(), stripped.end()), block);
    EXPECT_EQ(strip_exif_header(block).size(), block.size());
    const Bytes just_prefix = {'E', 'x', 'i', 'f', 0, 0};
    EXPECT_TRUE(strip_exif_header(just_prefix).empty());
    // Differs from the prefix only in its sixth byte, so comparing just the four letters and the
    // first zero would wrongly strip it.
    const Bytes near = {'E', 'x', 'i', 'f', 0, 1, 'M', 'M'};
    EXPECT_EQ(strip_exif_header(near).size(), near.size());
    // One byte shorter than the prefix, so the length has to be checked before the sixth byte is
    // compared.
    const Bytes short_prefix = {'E', 'x', 'i', 'f', 0};
    EXPECT_EQ(strip_exif_header(short_prefix).size(), short_prefix.size());
}

TEST(ExifOrientation, JpegRecordsItButLeavesPixelsAsStored) {
    const testkit::TestImage img = testkit::distinct_pixels(16, 8);
    const Bytes block = testkit::make_exif(ByteOrder::Little, 6);
    // Orientation 6 stands for a quarter turn, so a decoder that applied it would return 8 x 16.
    // The block must also come back exactly as it was given to the writer, without the prefix.
    auto r = decode_image(testkit::write_jpeg(img, {.quality = 100, .exif = block}));
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    EXPECT_EQ(r->orientation, 6);
    EXPECT_EQ(r->width, 16U);
    EXPECT_EQ(r->height, 8U);
    ASSERT_TRUE(r->exif.has_value());
    EXPECT_EQ(*r->exif, block);
    // Without EXIF the orientation is 1 and there is no block.
    auto plain = decode_image(testkit::write_png(img));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->orientation, 1);
    EXPECT_FALSE(plain->exif.has_value());
}

TEST(ExifOrientation, ExifBlockOverridesTheTiffTag) {
    // A TIFF's own tag is used only when no EXIF block is present; TIFF sources give none, so
    // the tag holds. A JPEG's APP1 without the "Exif" prefix (an XMP packet) is not EXIF.
    const testkit::TestImage img = testkit::solid(4, 4, 5, 5, 5);
    // The bytes after the zero look like the start of a big-endian TIFF header, so only the
    // missing prefix tells this APP1 segment (marker 0xE1) apart from EXIF.
    const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0, 'M', 'M', 0, 42};
    auto r = decode_image(testkit::write_jpeg(img, {.markers = {{0xE1, xmp}}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->exif.has_value());
    EXPECT_EQ(r->orientation, 1);
    // 7 is not the default, so the check cannot pass on a tag that was never read.
    auto t = decode_image(testkit::write_tiff(img, {.orientation = 7}));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->orientation, 7);
}

}  // namespace
}  // namespace mirvo::decode
