/*
 * Checks that make_upright turns the stored pixels of a DecodedImage as its orientation number
 * asks, swaps width and height for quarter turns and then records orientation 1. Small pictures
 * come from labelled, which ties the other channels to a label in R, and labels_of reads the
 * labels back while checking that tie. Larger pictures are checked by chaining turns and by
 * sampling pixels. The Exif tests set the orientation in the record and in the block separately,
 * because the pixels follow the record while the block is rewritten to match the upright result.
 */
#include "app/draw/orient.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/decode/decode.h"
#include "support/fixtures.h"

namespace mirvo::draw {
namespace {

using decode::DecodedImage;
using testkit::ByteOrder;

// A picture whose pixel (x, y) is labelled by one byte in R; G, B, A carry fixed values.
DecodedImage labelled(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& labels,
                      std::uint8_t orientation) {
    DecodedImage img;
    img.width = w;
    img.height = h;
    img.orientation = orientation;
    for (std::uint8_t l : labels) {
        // G and A are computed from the label and B is constant, so a pixel put together from two
        // sources shows up. Label 10 gives G 95 and A 210; A stays within 200 to 249 and so fits
        // the byte.
        img.pixels.insert(img.pixels.end(), {l, std::uint8_t(l ^ 0x55), 7, std::uint8_t(200 + l % 50)});
    }
    return img;
}

// Reads the R byte of each 4-byte pixel in storage order, which lists the picture row by row. The
// checks compare G, B and A with the R beside them, so a turn that moves some channels wrongly
// fails here even if the labels come out in the right order.
std::vector<std::uint8_t> labels_of(const DecodedImage& img) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        EXPECT_EQ(img.pixels[i + 1], std::uint8_t(img.pixels[i] ^ 0x55));
        EXPECT_EQ(img.pixels[i + 2], 7);
        EXPECT_EQ(img.pixels[i + 3], std::uint8_t(200 + img.pixels[i] % 50));
        out.push_back(img.pixels[i]);
    }
    return out;
}

TEST(MakeUpright, EightOrientationsOnThreeByTwo) {
    // Stored picture:   A B C
    //                   D E F
    enum : std::uint8_t { A = 10, B, C, D, E, F };
    // w and h are the expected size after the turn; the stored picture is 3 x 2 in every case.
    struct Case {
        std::uint8_t orientation;
        std::uint32_t w, h;
        std::vector<std::uint8_t> upright;
    };
    // Upright pixels are listed row by row. For orientation 6 the rows are D A, E B and F C: the
    // stored left column A, D, read from the bottom up, becomes the top row.
    const Case cases[] = {
        {1, 3, 2, {A, B, C, D, E, F}},
        {2, 3, 2, {C, B, A, F, E, D}},    // mirrored left-right
        {3, 3, 2, {F, E, D, C, B, A}},    // rotated 180
        {4, 3, 2, {D, E, F, A, B, C}},    // mirrored top-bottom
        {5, 2, 3, {A, D, B, E, C, F}},    // transposed
        {6, 2, 3, {D, A, E, B, F, C}},    // rotated 90 clockwise
        {7, 2, 3, {F, C, E, B, D, A}},    // transversed
        {8, 2, 3, {C, F, B, E, A, D}},    // rotated 90 counter-clockwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        DecodedImage img = labelled(3, 2, {A, B, C, D, E, F}, c.orientation);
        make_upright(img);
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        EXPECT_EQ(img.orientation, 1);
        EXPECT_EQ(labels_of(img), c.upright);
        // The picture came without an Exif block, and turning it must not create one.
        EXPECT_FALSE(img.exif.has_value());

        // A second call changes nothing.
        const DecodedImage once = img;
        // The first call left the orientation at 1, so this one must find nothing more to turn.
        make_upright(img);
        EXPECT_EQ(img.pixels, once.pixels);
        EXPECT_EQ(img.width, once.width);
    }
}

TEST(MakeUpright, LargerPicturesComposeLikeTheirTurns) {
    // 150 x 70 crosses the copy tiles unevenly; turns must compose as rotations do.
    const testkit::TestImage src = testkit::distinct_pixels(150, 70, testkit::Alpha::Varying);
    // Each call starts from a fresh copy of src, so the chains do not influence one another.
    // Within a chain the orientation is set again before each step, because make_upright resets it
    // to 1.
    auto turned = [&](std::initializer_list<std::uint8_t> steps) {
        DecodedImage img;
        img.pixels.assign(src.pixels.begin(), src.pixels.end());
        img.width = src.width;
        img.height = src.height;
        for (std::uint8_t o : steps) {
            img.orientation = o;
            make_upright(img);
        }
        return img;
    };
    // Two clockwise quarter turns make a half turn. Below, 8 undoes 6, the diagonal flips 5 and 7
    // undo themselves, and a left-right mirror followed by a top-bottom one is again the half
    // turn.
    const DecodedImage cw_twice = turned({6, 6});
    const DecodedImage half = turned({3});
    EXPECT_EQ(cw_twice.pixels, half.pixels);
    EXPECT_EQ(turned({6, 8}).pixels, src.pixels);
    EXPECT_EQ(turned({5, 5}).pixels, src.pixels);
    EXPECT_EQ(turned({7, 7}).pixels, src.pixels);
    EXPECT_EQ(turned({2, 4}).pixels, half.pixels);
    EXPECT_EQ(turned({6, 2}).pixels, turned({5}).pixels);  // clockwise then mirrored = transposed
    const DecodedImage ccw = turned({8});
    // Comparing pixel bytes alone would not catch a forgotten size swap, since 150 x 70 and 70 x
    // 150 pictures hold the same number of bytes.
    EXPECT_EQ(ccw.width, 70U);
    EXPECT_EQ(ccw.height, 150U);
    // Counter-clockwise: the stored top-right pixel lands at the top-left.
    EXPECT_EQ(std::vector<std::uint8_t>(ccw.pixels.begin(), ccw.pixels.begin() + 4),
              std::vector<std::uint8_t>(src.at(149, 0), src.at(149, 0) + 4));
}

TEST(MakeUpright, RewritesTheExifOrientationEntry) {
    // recorded is what the picture record says and exif is what the block says; the two can
    // disagree, and each has its own expected outcome.
    struct Case {
        const char* name;
        std::uint8_t recorded;
        testkit::Bytes exif;
        testkit::Bytes expected;
        bool pixels_change;
    };
    using testkit::ExifEntry;
    using testkit::make_exif;
    using testkit::make_exif_entries;
    // The numbers in an ExifEntry are tag, type, count and value: 274 is Orientation, type 3 a
    // SHORT and type 4 a LONG. An entry with the value 9, a LONG or a count of 2 is not a usable
    // orientation and must stay byte for byte. 0x00060006 has a 6 in both halves of the value
    // field, so a plausible value is there whichever half is read.
    const Case cases[] = {
        {"little-endian 6", 6, make_exif(ByteOrder::Little, 6), make_exif(ByteOrder::Little, 1),
         true},
        {"big-endian 6", 6, make_exif(ByteOrder::Big, 6), make_exif(ByteOrder::Big, 1), true},
        {"big-endian 8", 8, make_exif(ByteOrder::Big, 8), make_exif(ByteOrder::Big, 1), true},
        // The record says upright, the block says 3: the pixels stay, the block still says 1.
        {"record 1, block 3", 1, make_exif(ByteOrder::Little, 3), make_exif(ByteOrder::Little, 1),
         false},
        {"no entry", 6, make_exif(ByteOrder::Little, std::nullopt),
         make_exif(ByteOrder::Little, std::nullopt), true},
        {"value 9 kept", 1, make_exif(ByteOrder::Big, 9), make_exif(ByteOrder::Big, 9), false},
        {"LONG entry kept", 1, make_exif_entries(ByteOrder::Little, {ExifEntry{274, 4, 1, 6}}),
         make_exif_entries(ByteOrder::Little, {ExifEntry{274, 4, 1, 6}}), false},
        {"count 2 kept", 1, make_exif_entries(ByteOrder::Big, {ExifEntry{274, 3, 2, 0x00060006}}),
         make_exif_entries(ByteOrder::Big, {ExifEntry{274, 3, 2, 0x00060006}}), false},
        {"not TIFF", 1, testkit::Bytes{'X', 'X', 42, 0, 8, 0, 0, 0, 1, 0},
         testkit::Bytes{'X', 'X', 42, 0, 8, 0, 0, 0, 1, 0}, false},
        // The entry the reader took is the one rewritten, not a malformed one before it.
        {"LONG entry before a SHORT one", 6,
         make_exif_entries(ByteOrder::Little, {ExifEntry{274, 4, 1, 5}, ExifEntry{274, 3, 1, 6}}),
         make_exif_entries(ByteOrder::Little, {ExifEntry{274, 4, 1, 5}, ExifEntry{274, 3, 1, 1}}),
         true},
        {"count 2 before a good one", 8,
         make_exif_entries(ByteOrder::Big,
                           {ExifEntry{274, 3, 2, 0x00030003}, ExifEntry{274, 3, 1, 8}}),
         make_exif_entries(ByteOrder::Big,
                           {ExifEntry{274, 3, 2, 0x00030003}, ExifEntry{274, 3, 1, 1}}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Six different labels make any turn or mirroring visible in the bytes, which the later
        // comparison with before relies on.
        DecodedImage img = labelled(3, 2, {1, 2, 3, 4, 5, 6}, c.recorded);
        const auto before = img.pixels;
        img.exif = c.exif;
        make_upright(img);
        ASSERT_TRUE(img.exif.has_value());
        EXPECT_EQ(*img.exif, c.expected);
        EXPECT_EQ(img.orientation, 1);
        EXPECT_EQ(img.pixels != before, c.pixels_change);
        // A viewer reading the block afterwards turns nothing again.
        EXPECT_EQ(decode::read_exif_orientation(*img.exif), 1);
    }
}

TEST(MakeUpright, DamagedExifBlocksAreLeftAlone) {
    const testkit::Bytes full = testkit::make_exif(ByteOrder::Little, 6);
    // Every cut of a valid block, plus a block whose directory offset points past the end.
    for (std::size_t len = 0; len < full.size(); ++len) {
        // Orientation 1 in the record means no pixels have to move, which leaves the handling of
        // the block as the thing under test.
        DecodedImage img = labelled(3, 2, {1, 2, 3, 4, 5, 6}, 1);
        img.exif = testkit::Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
        const testkit::Bytes cut = *img.exif;
        make_upright(img);
        // The entry is rewritten only when all 12 bytes of it are inside the block.
        if (*img.exif != cut) {
            // Whatever length is left, a changed block must equal the same-length start of a block
            // written with orientation 1, so no byte besides the value may differ.
            const testkit::Bytes upright = testkit::make_exif(ByteOrder::Little, 1);
            EXPECT_GE(len, 34U);  // the whole entry is there
            EXPECT_EQ(*img.exif, testkit::Bytes(upright.begin(),
                                                upright.begin() + static_cast<std::ptrdiff_t>(len)));
        }
    }
    // Random blocks behind a valid header: nothing but an Orientation value may change.
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        // Even rounds get a little-endian TIFF header and odd rounds a big-endian one, both
        // placing the first directory at offset 8, directly behind the header.
        testkit::Bytes block = round % 2 == 0 ? testkit::Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}
                                              : testkit::Bytes{'M', 'M', 0, 42, 0, 0, 0, 8};
        const std::size_t extra = rng() % 64;
        // About a quarter of the filler bytes are forced to 1, the rest are random. When extra is
        // 0 the block ends exactly where its directory should begin.
        for (std::size_t i = 0; i < extra; ++i) block.push_back(std::uint8_t(rng() % 4 == 0 ? 1 : rng()));
        DecodedImage img = labelled(3, 2, {1, 2, 3, 4, 5, 6}, 1);
        img.exif = block;
        make_upright(img);
        std::size_t changed = 0;
        for (std::size_t i = 0; i < block.size(); ++i) changed += (*img.exif)[i] != block[i];
        // An Orientation value is a single SHORT, so a rewrite may touch two bytes at most.
        EXPECT_LE(changed, 2U);
        EXPECT_EQ(img.exif->size(), block.size());
        EXPECT_EQ(decode::read_exif_orientation(*img.exif), 1);
    }

    testkit::Bytes far = full;
    // The header keeps the directory offset in bytes 4 to 7, low byte first in this little-endian
    // block, so changing one byte is enough to move it.
    far[4] = 0xF0;  // first directory at 0xF0
    DecodedImage img = labelled(3, 2, {1, 2, 3, 4, 5, 6}, 1);
    img.exif = far;
    make_upright(img);
    EXPECT_EQ(*img.exif, far);
}

TEST(MakeUpright, QuarterTurnOfAPhotoSizedPicture) {
    const testkit::TestImage src = testkit::photo_like(400, 300, 2);
    DecodedImage img;
    img.pixels.assign(src.pixels.begin(), src.pixels.end());
    img.width = 400;
    img.height = 300;
    img.orientation = 6;
    img.exif = testkit::make_exif(ByteOrder::Big, 6);
    make_upright(img);
    EXPECT_EQ(img.width, 300U);
    EXPECT_EQ(img.height, 400U);
    EXPECT_EQ(img.pixels.size(), src.pixels.size());
    EXPECT_EQ(*img.exif, testkit::make_exif(ByteOrder::Big, 1));
    // Clockwise: upright (x, y) shows stored (y, H - 1 - x).
    for (std::uint32_t y : {0U, 1U, 177U, 399U}) {
        for (std::uint32_t x : {0U, 5U, 299U}) {
            // Rows are 300 pixels long after the turn, so the offset uses the new width and not
            // the stored 400.
            const std::uint8_t* got = img.pixels.data() + (std::size_t(y) * 300 + x) * 4;
            const std::uint8_t* want = src.at(y, 299 - x);
            EXPECT_EQ(std::vector<std::uint8_t>(got, got + 4), std::vector<std::uint8_t>(want, want + 4));
        }
    }
}

}  // namespace
}  // namespace mirvo::draw
