/*
 * Checks the big-endian and little-endian load, store and append functions, first against a fixed
 * byte pattern and then by writing values and reading them back.
 */
#include "base/bytes.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

// Bytes whose order shows in every result, with the high bit set where a sign could leak in.
constexpr std::uint8_t kBytes[] = {0x01, 0x82, 0x03, 0xF4, 0x85, 0xFF};

TEST(Bytes, LoadsInBothOrdersWithoutSignExtension) {
    struct Case {
        const char* name;
        // Wider than the 16-bit loads on purpose: a sign-extended 0x8201 would arrive as
        // 0xFFFF8201 and not match.
        std::uint32_t got;
        std::uint32_t want;
    };
    // Used for the loads that take an offset. Offset 4 reaches the last two of the six bytes, 0x85
    // and 0xFF: 0x85FF in big-endian order, 0xFF85 in little-endian.
    const std::span<const std::uint8_t> b(kBytes);
    const Case cases[] = {
        {"be16", load_be16(kBytes), 0x0182},
        {"be16 at 4", load_be16(b, 4), 0x85FF},
        {"be24", load_be24(kBytes + 1), 0x8203F4},
        {"be32", load_be32(kBytes), 0x018203F4},
        {"be32 at 2", load_be32(b, 2), 0x03F485FF},
        {"le16", load_le16(kBytes), 0x8201},
        {"le16 at 4", load_le16(b, 4), 0xFF85},
        {"le24", load_le24(kBytes + 3), 0xFF85F4},
        {"le32", load_le32(kBytes), 0xF4038201},
        {"le32 at 2", load_le32(b, 2), 0xFF85F403},
        {"u16 big", load_u16(ByteOrder::Big, b, 1), 0x8203},
        {"u16 little", load_u16(ByteOrder::Little, b, 1), 0x0382},
        {"u32 big", load_u32(ByteOrder::Big, b, 1), 0x8203F485},
        {"u32 little", load_u32(ByteOrder::Little, b, 1), 0x85F40382},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    static_assert(load_be32(kBytes) == 0x018203F4);  // usable in constant expressions
}

TEST(Bytes, StoresAndAppendsWhatTheLoadersRead) {
    for (const std::uint32_t v : {0U, 1U, 0x80U, 0x8001U, 0x00FF00FFU, 0xF4038201U, 0xFFFFFFFFU}) {
        SCOPED_TRACE(v);
        std::uint8_t p[4] = {};
        store_be32(p, v);
        EXPECT_EQ(load_be32(p), v);
        store_le32(p, v);
        EXPECT_EQ(load_le32(p), v);
        for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
            // Keeps the low half only, so 0xF4038201 is tested as 0x8201.
            const auto v16 = static_cast<std::uint16_t>(v);
            store_u16(order, p, v16);
            EXPECT_EQ(load_u16(order, p, 0), v16);
        }

        // Starts with one byte, which the appends must leave in place. The values then begin at
        // offsets 1, 5 and 9, and 1 + 4 + 4 + 3 makes 12 bytes.
        std::vector<std::uint8_t> out = {0xAA};
        append_be32(out, v);
        append_le32(out, v);
        append_le24(out, v);
        ASSERT_EQ(out.size(), 12U);
        EXPECT_EQ(out[0], 0xAA);
        EXPECT_EQ(load_be32(out.data() + 1), v);
        EXPECT_EQ(load_le32(out.data() + 5), v);
        // Three bytes hold the low 24 bits: 0xF4038201 comes back as 0x038201.
        EXPECT_EQ(load_le24(out.data() + 9), v & 0xFFFFFFU);
    }
    // Reading back would also succeed if store and load had both swapped the orders, so the raw
    // bytes are checked here.
    std::uint8_t p[2] = {};
    store_u16(ByteOrder::Big, p, 1);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 1);
    store_u16(ByteOrder::Little, p, 1);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 0);
}

}  // namespace
}  // namespace mirvo
