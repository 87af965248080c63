/*
 * Checks how a preset is turned into file text and read back, first from bytes in memory and then
 * from files on disk. Most cases start from one valid text, change its parsed form or its
 * characters, and compare the outcome, folded into one string, with the expected error code.
 * Inputs that break two rules at once fix the order in which the rules are checked. The disk tests
 * run in a folder fixture that supplies dir_ and the writing helper, and end with the rule that
 * decides whether a logo path survives the reading.
 */
#include "app/opts/preset_file.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "store_fixture.h"

namespace mirvo::opts {
namespace {

using PresetFileRead = testing_support::DataFolderTest;

// Folds both outcomes into one string so that a table row can hold either: "ok", or the error key
// with its arguments after a bar, as in "img.err.preset_version|2".
std::string outcome(const Result<ImportedPreset>& r) {
    return r.has_value() ? "ok" : r.error().wire();
}

// A valid file's text after `edit` changed its parsed form.
std::string edited(const std::function<void(OrderedJson&)>& edit) {
    auto j = parse_json_strict(preset_file_text(PresetFile{.name = "Shop", .opts = default_opts()}),
                               "test");
    MI_CHECK(j.has_value());
    edit(*j);
    return dump_pretty(*j);
}

TEST(PresetFileText, WrittenForm) {
    // The expected text below spells out the banner's name, so this test depends on the banner
    // standing at index 1 of the built-ins.
    auto banner = builtin_presets()[1];
    std::string text = preset_file_text(PresetFile{.name = banner.name, .opts = banner.opts});
    std::string opts = opts_to_text(banner.opts);
    std::string nested;
    // opts_to_text starts at depth zero, but in the file the options sit one level deeper, so two
    // spaces go after each line break. The first line gets none because it follows the "opts" key.
    for (char c : opts) {
        nested += c;
        if (c == '\n')
            nested += "  ";
    }
    // The comparison is exact: member order, indentation and the missing line break after the
    // closing brace all count.
    EXPECT_EQ(text,
              "{\n  \"app\": \"mirvo-image\",\n  \"kind\": \"preset\",\n  \"version\": 1,\n"
              "  \"name\": \"Banner web 1920\",\n  \"opts\": " +
                  nested + "\n}");

    // Written and read back, every built-in comes back unchanged.
    for (const auto& p : builtin_presets()) {
        auto r = read_preset_bytes(preset_file_text(PresetFile{.name = p.name, .opts = p.opts}));
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ(r->name, p.name);
        EXPECT_EQ(r->opts, p.opts);
        EXPECT_FALSE(r->logo_dropped);
    }
}

TEST(PresetFileText, ContentRules) {
    struct Case {
        const char* what;
        std::string text;
        const char* expect;
    };
    // An edit that changes nothing still passes through parsing and dumping, so this text has the
    // same layout as the edited ones.
    const std::string valid = edited([](OrderedJson&) {});
    // Byte order marks are skipped at the very start, even two of them, but after a space one is
    // stray text. The version must be an integer in the unsigned 32-bit range: 2 gives the version
    // error with its number, while 1.0, -1, "1" and 4294967296 (one past the largest value) give
    // the general file error.
    const Case cases[] = {
        {"valid", valid, "ok"},
        {"one bom", "\xEF\xBB\xBF" + valid, "ok"},
        {"two boms", "\xEF\xBB\xBF\xEF\xBB\xBF" + valid, "ok"},
        {"bom after space", " \xEF\xBB\xBF" + valid, "img.err.preset_file"},
        {"trailing white space", valid + " \r\n\t", "ok"},
        {"trailing text", valid + " x", "img.err.preset_file"},
        {"empty", "", "img.err.preset_file"},
        {"invalid utf-8", "\xFF" + valid, "img.err.preset_file"},
        {"app case", edited([](OrderedJson& j) { j["app"] = "Mirvo-Image"; }),
         "img.err.preset_file"},
        {"kind", edited([](OrderedJson& j) { j["kind"] = "presets"; }), "img.err.preset_file"},
        {"extra top member", edited([](OrderedJson& j) { j["id"] = "u1"; }), "img.err.preset_file"},
        {"missing member", edited([](OrderedJson& j) { j.erase("name"); }), "img.err.preset_file"},
        {"extra opts member", edited([](OrderedJson& j) { j["opts"]["x"] = 1; }),
         "img.err.preset_file"},
        {"repeated top member",
         [&] {
             // The six characters replaced are the key with its quotes; the old colon and value
             // stay behind the new text, so "kind" appears twice with the same value. This is done
             // on the text because assigning to an existing key in the parsed form would only
             // replace its value.
             std::string t = valid;
             t.replace(t.find("\"kind\""), 6, "\"kind\": \"preset\", \"kind\"");
             return t;
         }(),
         "img.err.preset_file"},
        {"repeated section member",
         [&] {
             std::string t = valid;
             // The same splice inside the options shows that repeated members are refused below
             // the top level too.
             t.replace(t.find("\"tile\""), 6, "\"tile\": false, \"tile\"");
             return t;
         }(),
         "img.err.preset_file"},
        {"version 2", edited([](OrderedJson& j) { j["version"] = 2; }), "img.err.preset_version|2"},
        {"version 1.0", edited([](OrderedJson& j) { j["version"] = 1.0; }), "img.err.preset_file"},
        {"version negative", edited([](OrderedJson& j) { j["version"] = -1; }),
         "img.err.preset_file"},
        {"version over u32", edited([](OrderedJson& j) { j["version"] = 4294967296ULL; }),
         "img.err.preset_file"},
        {"version string", edited([](OrderedJson& j) { j["version"] = "1"; }),
         "img.err.preset_file"},
        {"bad app beats version", edited([](OrderedJson& j) {
             // Version 2 alone would give the version error; with a foreign app the general error
             // wins, so the app is checked first.
             j["app"] = "other";
             j["version"] = 2;
         }),
         "img.err.preset_file"},
        {"version beats options", edited([](OrderedJson& j) {
             // Quality 0 is invalid as well, yet the version is reported, so the options are not
             // judged before the version is accepted.
             j["version"] = 7;
             j["opts"]["out"]["quality"] = 0;
         }),
         "img.err.preset_version|7"},
        {"options check", edited([](OrderedJson& j) { j["opts"]["logo"]["pos"] = 9; }),
         "img.err.field|logo"},
        {"options beat the name", edited([](OrderedJson& j) {
             // Both the empty order and the blank name are wrong; the field error shows that the
             // options are checked before the name.
             j["name"] = " ";
             j["opts"]["order"] = OrderedJson::array();
         }),
         "img.err.field|order"},
        {"blank name", edited([](OrderedJson& j) { j["name"] = " \t\x01 "; }),
         "img.err.preset_name"},
        {"array shape", edited([](OrderedJson& j) {
             // The five members are also accepted by position, in this order, without their keys.
             // The new array is complete before j is assigned, so reading j on the right side
             // works.
             j = OrderedJson::array({j["app"], j["kind"], j["version"], j["name"], j["opts"]});
         }),
         "ok"},
        {"array of four", edited([](OrderedJson& j) {
             j = OrderedJson::array({j["app"], j["kind"], j["version"], j["name"]});
         }),
         "img.err.preset_file"},
        {"array of six", edited([](OrderedJson& j) {
             j = OrderedJson::array({j["app"], j["kind"], j["version"], j["name"], j["opts"], 1});
         }),
         "img.err.preset_file"},
        {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), "img.err.preset_file"},
    };
    // The last row nests 5000 arrays and has to come back as an ordinary error, not exhaust the
    // stack.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(read_preset_bytes(c.text)), c.expect);
    }

    // The tab is dropped, not turned into a space. "Ảnhshop " then counts 8 code points, which
    // leaves room for 72 of the 100 x's under the limit of 80; counting bytes would cut earlier,
    // as the accented letter takes more than one.
    auto named = read_preset_bytes(
        edited([](OrderedJson& j) { j["name"] = "  Ảnh\tshop " + std::string(100, 'x'); }));
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->name, "Ảnhshop " + std::string(72, 'x'));

    // A cut at 80 code points can end in a space; the name is not trimmed again, so writing it
    // out and reading it back trims it then (found by fuzzing the round trip).
    auto cut = read_preset_bytes(
        edited([](OrderedJson& j) { j["name"] = std::string(79, 'n') + " and more"; }));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->name, std::string(79, 'n') + " ");
    auto again =
        read_preset_bytes(preset_file_text(PresetFile{.name = cut->name, .opts = cut->opts}));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->name, std::string(79, 'n'));
}

TEST_F(PresetFileRead, FilesOnDisk) {
    const std::string valid = edited([](OrderedJson&) {});
    auto file = dir_ / "a.json";  // The extension plays no part.
    write(file, valid);
    EXPECT_EQ(outcome(read_preset_file(file)), "ok");

    auto missing = read_preset_file(dir_ / "missing.mirvoimage");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().key, "img.err.io");
    EXPECT_NE(missing.error().args.at(0).find("(os error 2)"), std::string::npos);
    // The explicit length 8 keeps the zero byte and the x after it; without it the string would
    // end at "a.json". Only the 11 characters of the key and its bar are compared, since system
    // text follows.
    EXPECT_EQ(outcome(read_preset_file(std::string("a.json\0x", 8))).substr(0, 11), "img.err.io|");
    EXPECT_EQ(outcome(read_preset_file(dir_)), "img.err.preset_file");

    // A FIFO reports no size and would never end: it is refused without being read.
    auto fifo = dir_ / "pipe.mirvoimage";
    // Nothing opens the pipe for writing, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(outcome(read_preset_file(fifo)), "img.err.preset_file");

    // Exactly at the cap the file is parsed; one byte more is refused.
    std::string at_cap = valid;
    // White space after the closing brace is allowed, so padding with spaces changes the size and
    // keeps the content valid.
    at_cap.resize(kMaxPresetFileBytes, ' ');
    write(file, at_cap);
    EXPECT_EQ(outcome(read_preset_file(file)), "ok");
    write(file, at_cap + " ");
    EXPECT_EQ(outcome(read_preset_file(file)), "img.err.preset_file");
}

TEST_F(PresetFileRead, LogoPathRule) {
    auto logo = dir_ / "logo.png";
    write(logo, "png");
    std::filesystem::create_symlink(logo, dir_ / "link.png");
    struct Case {
        std::string path;
        LogoKind kind;
        bool kept;
    };
    // A path is kept when it is empty, or absolute and leads to a file, also through a link. A
    // folder, a relative path, a leading double slash and a drive letter path are dropped.
    const Case cases[] = {
        {"", LogoKind::Image, true},
        {logo.string(), LogoKind::Image, true},
        {(dir_ / "link.png").string(), LogoKind::Image, true},
        {(dir_ / "missing.png").string(), LogoKind::Image, false},
        {(dir_ / "missing.png").string(), LogoKind::Text, false},
        {dir_.string(), LogoKind::Image, false},
        {"logo.png", LogoKind::Image, false},
        {"/" + logo.string(), LogoKind::Image, false},
        {"C:\\logo.png", LogoKind::Image, false},
        {"/", LogoKind::Image, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = read_preset_bytes(edited([&](OrderedJson& j) {
            j["opts"]["logo"]["path"] = c.path;
            j["opts"]["logo"]["kind"] = c.kind == LogoKind::Image ? "image" : "text";
            // Switched on explicitly, so that the last check can see the reading switch it off.
            j["opts"]["logo"]["on"] = true;
        }));
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        // A dropped path is no error. For missing.png with a text logo, logo_dropped is true and
        // the path is emptied, but the logo stays on.
        EXPECT_EQ(r->logo_dropped, !c.kept);
        EXPECT_EQ(r->opts.logo.path, c.kept ? c.path : "");
        // Only an image logo without its file is switched off.
        EXPECT_EQ(r->opts.logo.on, c.kept || c.kind == LogoKind::Text);
    }
}

}  // namespace
}  // namespace mirvo::opts
