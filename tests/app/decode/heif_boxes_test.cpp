// The canvas a derived HEIF image (grid or overlay) declares is read from the file's boxes, in
// each layout the format allows: item data in idat or elsewhere in the file, 16 or 32-bit
// sizes, 16 or 32-bit item numbers. Files are put together box by box here.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/decode/formats.h"
#include "support/fixtures.h"

namespace mirvo::decode::detail {
namespace {

using testkit::Bytes;

void be(Bytes& b, std::uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

Bytes box(const std::string& type, const Bytes& body) {
    Bytes b;
    be(b, 8 + body.size(), 4);
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Version and flags of a full box, then its fields.
Bytes full(std::uint8_t version, const Bytes& fields) {
    Bytes b = {version, 0, 0, 0};
    b.insert(b.end(), fields.begin(), fields.end());
    return b;
}

struct Layout {
    std::string primary_type = "grid";
    std::uint8_t id_version = 0;    // 0: 16-bit item numbers (pitm v0, infe v2); 1: 32-bit
    std::uint8_t iloc_version = 1;  // 0, 1 or 2
    bool in_idat = true;            // else in a box after the meta box (file offset)
    Bytes payload;
    std::size_t cut_iloc = 0;  // bytes removed from the end of iloc
};

Bytes grid16(std::uint16_t w, std::uint16_t h) {
    Bytes p = {0, 0, 1, 1};  // version, flags, rows - 1, columns - 1
    be(p, w, 2);
    be(p, h, 2);
    return p;
}

Bytes heif_file(const Layout& l) {
    const int id_bytes = l.id_version == 0 ? 2 : 4;
    Bytes pitm_f;
    be(pitm_f, 2, id_bytes);
    auto infe = [&](std::uint32_t id, const std::string& type) {
        Bytes f;
        be(f, id, id_bytes);
        be(f, 0, 2);  // protection index
        f.insert(f.end(), type.begin(), type.end());
        return box("infe", full(l.id_version == 0 ? 2 : 3, f));
    };
    Bytes iinf_f;
    be(iinf_f, 2, l.id_version == 0 ? 2 : 4);
    const Bytes e1 = infe(1, "hvc1");
    const Bytes e2 = infe(2, l.primary_type);
    iinf_f.insert(iinf_f.end(), e1.begin(), e1.end());
    iinf_f.insert(iinf_f.end(), e2.begin(), e2.end());

    // The item data's offset is known once the meta box is laid out; its size does not depend
    // on the value, so lay it out twice.
    auto meta_with = [&](std::uint64_t data_offset) {
        Bytes f = {0x44, 0x00};  // offset and length sizes 4, base offset and index sizes 0
        const int item_bytes = l.iloc_version < 2 ? 2 : 4;
        be(f, 2, item_bytes);
        auto item = [&](std::uint32_t id, unsigned method, std::uint64_t off, std::uint64_t len) {
            be(f, id, item_bytes);
            if (l.iloc_version >= 1)
                be(f, method, 2);
            be(f, 0, 2);  // data reference index
            be(f, 1, 2);  // one extent
            be(f, off, 4);
            be(f, len, 4);
        };
        item(1, 0, 0, 0);
        item(2, l.in_idat ? 1 : 0, l.in_idat ? 3 : data_offset, l.payload.size());
        f.resize(f.size() - l.cut_iloc);
        Bytes meta_f = box("pitm", full(l.id_version, pitm_f));
        const Bytes iinf = box("iinf", full(l.id_version, iinf_f));
        const Bytes iloc = box("iloc", full(l.iloc_version, f));
        meta_f.insert(meta_f.end(), iinf.begin(), iinf.end());
        meta_f.insert(meta_f.end(), iloc.begin(), iloc.end());
        if (l.in_idat) {
            Bytes idat = {9, 9, 9};  // other data first
            idat.insert(idat.end(), l.payload.begin(), l.payload.end());
            const Bytes b = box("idat", idat);
            meta_f.insert(meta_f.end(), b.begin(), b.end());
        }
        Bytes file = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
        const Bytes meta = box("meta", full(0, meta_f));
        file.insert(file.end(), meta.begin(), meta.end());
        return file;
    };
    Bytes file = meta_with(0);
    if (!l.in_idat) {
        const std::uint64_t offset = file.size() + 8;  // inside the box that follows
        file = meta_with(offset);
        const Bytes data = box("mdat", l.payload);
        file.insert(file.end(), data.begin(), data.end());
    }
    return file;
}

std::string canvas_of(const Bytes& file) {
    const auto c = heif_derived_canvas(file);
    return c ? std::to_string(c->width) + "x" + std::to_string(c->height) : "none";
}

TEST(HeifBoxes, CanvasOfDerivedPrimaryImages) {
    Bytes grid32 = {0, 1, 0, 0};
    be(grid32, 70000, 4);
    be(grid32, 5, 4);
    Bytes overlay = {0, 0};
    for (int k = 0; k < 4; ++k)
        be(overlay, 0xFFFF, 2);  // fill values
    be(overlay, 640, 2);
    be(overlay, 480, 2);
    struct Case {
        const char* name;
        Layout layout;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"grid_in_idat", {.payload = grid16(4032, 3024)}, "4032x3024"},
        {"grid_32_bit_sizes", {.payload = grid32}, "70000x5"},
        {"grid_in_the_file",
         {.iloc_version = 0, .in_idat = false, .payload = grid16(300, 200)},
         "300x200"},
        {"grid_32_bit_items",
         {.id_version = 1, .iloc_version = 2, .payload = grid16(64, 48)},
         "64x48"},
        {"overlay", {.primary_type = "iovl", .payload = overlay}, "640x480"},
        {"coded_image", {.primary_type = "hvc1", .payload = grid16(64, 48)}, "none"},
        {"grid_data_cut", {.payload = Bytes{0, 0, 1, 1, 0x10}}, "none"},
        {"location_cut", {.payload = grid16(64, 48), .cut_iloc = 3}, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canvas_of(heif_file(c.layout)), c.want) << c.name;
    EXPECT_EQ(canvas_of({}), "none");
    EXPECT_EQ(canvas_of(box("meta", {0, 0})), "none");
}

}  // namespace
}  // namespace mirvo::decode::detail
