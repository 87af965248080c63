#include "app/opts/file_name.h"

#include <string>

#include <gtest/gtest.h>

#include "base/text.h"

namespace mirvo::opts {
namespace {

TEST(SanitizeFileName, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a:b?c", "a-b-c"},
        {"<>\"/\\|*", "-------"},
        {"tab\there\x7f", "tab-here-"},
        {"\xC2\x85x", "-x"},  // U+0085 is a C1 control character.
        // The edges of both control ranges, and their neighbours that stay.
        {"a\x1F"
         "b c~\x7F"
         "d\xC2\x80"
         "e\xC2\x9F"
         "f\xC2\xA0"
         "g",
         "a-b c~-d-e-f\xC2\xA0"
         "g"},
        {"name. . .", "name"},
        {"...", "anh"},
        {" . ", "anh"},
        {"", "anh"},
        {"\xE3\x80\x80 x \xE3\x80\x80", "x"},  // Ideographic space is white space too.
        {"con", "_con"},
        {"con.txt", "_con.txt"},
        {" nul .x", "_nul .x"},
        {"Com1.old", "_Com1.old"},
        {"lpt0", "_lpt0"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"e\xCC\x81", "\xC3\xA9"},  // e + combining acute composes to é.
        {"Ảnh sản phẩm", "Ảnh sản phẩm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize_file_name(c.in), c.out);
    }
}

TEST(SanitizeFileName, CutsTo120CodePointsBeforeTrimming) {
    std::string long_name(200, 'x');
    EXPECT_EQ(sanitize_file_name(long_name), std::string(120, 'x'));

    // The 120 code points are counted after composition: 130 decomposed é are 260 code points.
    std::string decomposed;
    for (int i = 0; i < 130; ++i)
        decomposed += "e\xCC\x81";
    EXPECT_EQ(code_point_count(sanitize_file_name(decomposed, 1000)), 120U);

    // Text beyond the cut never comes back, and a cut that ends in spaces is trimmed.
    std::string spaced = std::string(119, 'a') + "  tail";
    EXPECT_EQ(sanitize_file_name(spaced), std::string(119, 'a'));
}

TEST(SanitizeFileName, FitsTheByteLimitAtACodePointBoundary) {
    // 120 three-byte characters are 360 bytes: over the 255 bytes a Linux name may hold.
    std::string wide;
    for (int i = 0; i < 120; ++i)
        wide += "\xE1\xBB\x87";  // ệ
    std::string name = sanitize_file_name(wide);
    EXPECT_EQ(name.size(), 255U);
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_EQ(code_point_count(name), 85U);

    // A caller leaving room for an extension gets a shorter name; trailing dots never remain.
    std::string dotted = std::string(10, 'a') + std::string(20, '.') + "b";
    EXPECT_EQ(sanitize_file_name(dotted, 15), std::string(10, 'a'));
    EXPECT_EQ(sanitize_file_name("\xE1\xBB\x87", 2), "anh");
}

}  // namespace
}  // namespace mirvo::opts
