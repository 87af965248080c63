/*
 * Tests how the options record is written to and read from JSON, by two routes. One goes straight
 * to text and back with opts_to_text and read_opts_text; the other goes through a generic JSON
 * value with opts_to_json and read_opts. Most refusal tests parse the default text, edit the
 * parsed form, print it and read it again, so a single change separates the input from a valid
 * record. Other tests cover the array form of records, line and column in messages, repeated keys
 * and nesting depth.
 */
#include "app/opts/opts_json.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/opts/presets.h"

namespace mirvo::opts {
namespace {

// The default record exactly as the text writer lays it out.
constexpr std::string_view kDefaultText = R"({
  "order": [
    "crop",
    "resize",
    "adjust",
    "logo"
  ],
  "orient": {
    "on": true
  },
  "crop": {
    "on": false,
    "w": 1.0,
    "h": 1.0,
    "fx": 0.5,
    "fy": 0.5
  },
  "resize": {
    "on": true,
    "mode": "box",
    "w": 1000,
    "h": 1000,
    "pad": true,
    "bg": "#ffffff",
    "enlarge": false
  },
  "adjust": {
    "on": false,
    "brightness": 0.0,
    "contrast": 0.0,
    "saturation": 0.0,
    "sharpen": 20.0
  },
  "logo": {
    "on": false,
    "kind": "image",
    "path": "",
    "text": "",
    "font": "segoe",
    "color": "#ffffff",
    "pos": 8,
    "size": 20.0,
    "opacity": 80.0,
    "margin": 3.0,
    "tile": false
  },
  "meta": {
    "on": true,
    "color": "srgb"
  },
  "out": {
    "format": "webp",
    "quality": 82,
    "limitOn": false,
    "limitKb": 300,
    "shrink": false,
    "bg": "#ffffff",
    "name": "{ten}",
    "slug": true
  }
})";

TEST(OptsJson, WritesTheDefaultRecordInMemberOrder) {
    // Compares the full text, so member order, indentation and number format are all fixed here; a
    // new or changed default needs kDefaultText updated as well.
    EXPECT_EQ(opts_to_text(default_opts()), kDefaultText);
}

TEST(OptsJson, EveryBuiltinSurvivesTextAndGenericRoundTrips) {
    // Sends every preset through both routes, each of which must give back an equal record.
    for (const auto& p : builtin_presets()) {
        SCOPED_TRACE(p.id);
        auto from_text = read_opts_text(opts_to_text(p.opts));
        ASSERT_TRUE(from_text.has_value()) << from_text.error().wire();
        EXPECT_EQ(*from_text, p.opts);

        auto printed = dump_compact(opts_to_json(p.opts));
        auto reparsed = parse_json(printed, "test");
        ASSERT_TRUE(reparsed.has_value());
        auto from_generic = read_opts(*reparsed);
        ASSERT_TRUE(from_generic.has_value()) << from_generic.error().wire();
        EXPECT_EQ(*from_generic, p.opts);
    }
    // The text writer lays "banner" out with its width mode and the default output section.
    std::string banner = opts_to_text(builtin_presets()[1].opts);
    // Depends on "banner" being the second preset, so reordering the presets breaks this check.
    EXPECT_NE(banner.find("\"mode\": \"width\""), std::string::npos);
    EXPECT_NE(banner.find(R"("out": {
    "format": "webp",
    "quality": 82,)"),
              std::string::npos);
}

TEST(OptsJson, FloatsAndOddValuesInBothWriters) {
    Opts o = default_opts();
    // 0.1F has no exact binary form. The text writer prints the short 0.1, while the generic route
    // widens it to double and shows 0.10000000149011612.
    o.adjust.brightness = 0.1F;
    o.logo.size = 12.3F;
    o.crop.w = 100000.0;
    // JSON has no spelling for NaN or infinity, so the writer puts null in their place.
    o.crop.h = std::numeric_limits<double>::quiet_NaN();
    o.adjust.contrast = std::numeric_limits<float>::infinity();
    o.order.clear();
    // Covers the escapes: quote, backslash and a control character are escaped, while the slash
    // and non-ASCII letters stay as they are.
    o.out.name = "a\"b\\c\x01 Ảnh/";

    std::string text = opts_to_text(o);
    EXPECT_NE(text.find("\"brightness\": 0.1,"), std::string::npos);
    EXPECT_NE(text.find("\"size\": 12.3,"), std::string::npos);
    EXPECT_NE(text.find("\"w\": 100000.0,"), std::string::npos);
    EXPECT_NE(text.find("\"h\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"contrast\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"order\": [],"), std::string::npos);
    EXPECT_NE(text.find(R"("name": "a\"b\\c\u0001 Ảnh/",)"), std::string::npos);
    // Written non-finite values come back as null, which the reader refuses.
    EXPECT_FALSE(read_opts_text(text).has_value());

    // A generic value built in memory can hold a non-finite number; it is refused too.
    Opts nan_only = default_opts();
    nan_only.crop.fx = std::numeric_limits<double>::quiet_NaN();
    auto from_nan = read_opts(opts_to_json(nan_only));
    ASSERT_FALSE(from_nan.has_value());
    // The message names the path of the bad member, which works here because fx is the only
    // non-finite value.
    EXPECT_NE(from_nan.error().args.at(0).find("opts.crop.fx: found a non-finite number"),
              std::string::npos);

    std::string generic = dump_compact(opts_to_json(o));
    EXPECT_NE(generic.find("\"brightness\":0.10000000149011612"), std::string::npos);
    // Generic objects list their members by name.
    EXPECT_EQ(generic.find("{\"adjust\":"), 0U);
    // find returns npos, the largest value, when nothing matches, so this proves "resize" is
    // present. Without it the next comparison would also pass if "resize" were missing.
    EXPECT_LT(generic.find("\"resize\":{"), generic.size());
    EXPECT_LT(generic.find("\"out\":{"), generic.find("\"resize\":{"));
}

// Reads the default text after `edit` changed its parsed form.
Result<Opts> read_edited(const std::function<void(OrderedJson&)>& edit) {
    // OrderedJson keeps members in the order of the text, so the printed result differs from the
    // default only where the edit touched it.
    auto j = parse_json_strict(kDefaultText, "test");
    MI_CHECK(j.has_value());
    edit(*j);
    return read_opts_text(dump_pretty(*j));
}

// Covers both sides of what the reader accepts. It checks types and integer ranges but not
// meaning: an unknown step name or quality 0 passes, while 256 does not fit the quality member.
// Integers are taken for floating-point members, but 1000.0 is refused for an integer one.
TEST(OptsJson, ReaderRefusals) {
    struct Case {
        const char* what;
        std::function<void(OrderedJson&)> edit;
        const char* in_message;  // nullptr: the record is accepted.
    };
    const Case cases[] = {
        {"out without slug", [](OrderedJson& j) { j["out"].erase("slug"); },
         "missing key \"slug\""},
        {"whole section absent", [](OrderedJson& j) { j.erase("meta"); }, "missing key \"meta\""},
        {"first absent in member order",
         [](OrderedJson& j) {
             // Two members are removed, the later one first; the message must name "kind" because
             // it comes first in the record, whatever the order of removal.
             j["logo"].erase("tile");
             j["logo"].erase("kind");
         },
         "missing key \"kind\""},
        {"unknown member", [](OrderedJson& j) { j["crop"]["z"] = 1; }, "unknown key \"z\""},
        {"unknown top-level member", [](OrderedJson& j) { j["extra"] = true; },
         "the keys of Opts are order, orient, crop"},
        {"width with a fraction", [](OrderedJson& j) { j["resize"]["w"] = 1000.0; },
         "wanted an unsigned 32-bit integer"},
        {"integer size", [](OrderedJson& j) { j["logo"]["size"] = 20; }, nullptr},
        {"integer crop w", [](OrderedJson& j) { j["crop"]["w"] = 4; }, nullptr},
        {"quality 256", [](OrderedJson& j) { j["out"]["quality"] = 256; }, "out of range"},
        {"quality -1", [](OrderedJson& j) { j["out"]["quality"] = -1; }, "out of range"},
        {"quality 0", [](OrderedJson& j) { j["out"]["quality"] = 0; }, nullptr},
        {"limitKb 2^32", [](OrderedJson& j) { j["out"]["limitKb"] = 4294967296ULL; },
         "out of range"},
        {"limitKb max", [](OrderedJson& j) { j["out"]["limitKb"] = 4294967295ULL; }, nullptr},
        {"mode Box", [](OrderedJson& j) { j["resize"]["mode"] = "Box"; },
         "names are width, height, long, box"},
        {"mode as object",
         [](OrderedJson& j) {
             // The nested braces build the object {"box": null}, a second accepted spelling of the
             // plain name "box".
             j["resize"]["mode"] = {{"box", nullptr}};
         },
         nullptr},
        {"mode object with a value",
         [](OrderedJson& j) {
             j["resize"]["mode"] = {{"box", 1}};
         },
         "one member set to null"},
        {"mode object of two",
         [](OrderedJson& j) {
             // Two names leave no single choice, so the object is refused even though both names
             // are valid.
             j["resize"]["mode"] = {{"box", nullptr}, {"long", nullptr}};
         },
         "wanted a ResizeMode"},
        {"orient as array", [](OrderedJson& j) { j["orient"] = OrderedJson::array({true}); },
         nullptr},
        {"unknown step name", [](OrderedJson& j) { j["order"].push_back("rotate"); }, nullptr},
        {"order holds a number", [](OrderedJson& j) { j["order"][1] = 3; }, "order[1]"},
        {"null member", [](OrderedJson& j) { j["logo"]["text"] = nullptr; }, "found null"},
        {"number as string", [](OrderedJson& j) { j["logo"]["size"] = "20"; }, "wanted a float"},
        {"boolean as 1", [](OrderedJson& j) { j["crop"]["on"] = 1; }, "wanted a boolean"},
        {"section as string", [](OrderedJson& j) { j["adjust"] = "x"; },
         "wanted the Adjust record"},
        {"float beyond float range", [](OrderedJson& j) { j["adjust"]["sharpen"] = 1e39; },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = read_edited(c.edit);
        // Accepted rows stop here; their values are not compared in this test.
        if (c.in_message == nullptr) {
            EXPECT_TRUE(r.has_value()) << r.error().wire();
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().key, kOptsReadError);
        ASSERT_EQ(r.error().args.size(), 1U);
        // Looks for a fragment only, because the message also carries the position and path.
        EXPECT_NE(r.error().args[0].find(c.in_message), std::string::npos) << r.error().args[0];
    }
}

TEST(OptsJson, AcceptedValuesLandInTheRightMembers) {
    auto r = read_edited([](OrderedJson& j) {
        j["resize"]["mode"] = {{"long", nullptr}};
        j["logo"]["size"] = 20;
        // 1e39 is beyond the largest float, about 3.4e38, so the value is accepted and stored as
        // infinity.
        j["adjust"]["sharpen"] = 1e39;
        j["out"]["quality"] = -0;
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->resize.mode, ResizeMode::Long);
    EXPECT_EQ(r->logo.size, 20.0F);
    EXPECT_TRUE(std::isinf(r->adjust.sharpen));
    EXPECT_EQ(r->out.quality, 0);
}

TEST(OptsJson, ArrayFormOfEveryRecord) {
    // Every record and section written as the array of its member values.
    constexpr std::string_view kArrays = R"([
      ["logo", "adjust", "resize", "crop"],
      [false],
      [true, 4, 5.0, 0.25, 1],
      [true, "height", 640, 480, false, "none", true],
      [true, -10, 20.5, 0, 100],
      [true, "text", "", "Shop", "times", "#ABCDEF", 4, 30, 50, 1.5, true],
      [false, "keep"],
      ["png", 90, true, 200, true, "#000000", "{so}-{ten}", false]
    ])";
    // Values in an array are matched by position, in the member order of the record, and the top
    // level lists the eight sections the same way. The integers 4 and 1 in the crop row also show
    // that whole numbers are accepted there.
    auto r = read_opts_text(kArrays);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    Opts want;
    want.order = {"logo", "adjust", "resize", "crop"};
    want.orient = Orient{false};
    // The four numbers differ from one another, so two swapped members could not go unnoticed.
    want.crop = Crop{true, 4.0, 5.0, 0.25, 1.0};
    want.resize = Resize{true, ResizeMode::Height, 640, 480, false, "none", true};
    want.adjust = Adjust{true, -10.0F, 20.5F, 0.0F, 100.0F};
    want.logo =
        Logo{true, LogoKind::Text, "", "Shop", "times", "#ABCDEF", 4, 30.0F, 50.0F, 1.5F, true};
    want.meta = Meta{false, ColorMode::Keep};
    want.out = Out{OutFormat::Png, 90, true, 200, true, "#000000", "{so}-{ten}", false};
    EXPECT_EQ(*r, want);

    // One value too few or too many in any record is refused.
    const char* wrong_lengths[] = {
        R"([[], [true], [true,1,1,0.5], [true,"box",1,1,true,"none",false],
            [true,0,0,0,0], [false,"image","","","segoe","#ffffff",8,20,80,3,false],
            [true,"srgb"], ["webp",82,false,300,false,"#ffffff","{ten}",true]])",
        R"([[], [true, false], [true,1,1,0.5,0.5], [true,"box",1,1,true,"none",false],
            [true,0,0,0,0], [false,"image","","","segoe","#ffffff",8,20,80,3,false],
            [true,"srgb"], ["webp",82,false,300,false,"#ffffff","{ten}",true]])",
        R"([[], [true], [true,1,1,0.5,0.5], [true,"box",1,1,true,"none",false],
            [true,0,0,0,0], [false,"image","","","segoe","#ffffff",8,20,80,3,false],
            [true,"srgb"]])",
    };
    // The first text has four crop values instead of five, the second has two for orient instead
    // of one, and the third ends after seven sections without "out".
    for (const char* text : wrong_lengths) {
        auto bad = read_opts_text(text);
        ASSERT_FALSE(bad.has_value()) << text;
        EXPECT_NE(bad.error().args[0].find("array of"), std::string::npos) << bad.error().args[0];
    }
}

TEST(OptsJson, TextMessagesGiveLineAndColumn) {
    struct Case {
        std::string text;
        const char* message;
    };
    std::string fraction(kDefaultText);
    fraction.replace(fraction.find("\"w\": 1000,"), 11, "\"w\": 1000.0,");
    std::string order(kDefaultText);
    // Replaces just the eight characters of the quoted name, so the comma stays and the list
    // remains valid JSON with 7 as its third entry.
    order.replace(order.find("\"adjust\",\n"), 8, "7");
    const Case cases[] = {
        {fraction, "line 21 column 10: opts.resize.w: found a number with a fraction"},
        {order, "line 5 column 5: opts.order[2]: found an integer, wanted a string"},
        {R"([[], [true], [true, 1, "x", 0.5, 0.5], [], [], [], [], []])",
         "line 1 column 24: opts[2][2]: found a string"},
        {R"({"a\u0062": 1})", "line 1 column 1: opts: unknown key \"ab\""},
        {R"({"order": [], "orient": {"on": null}})",
         "line 1 column 32: opts.orient.on: found null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_opts_text(c.text);
        ASSERT_FALSE(r.has_value());
        // Position 0 means the text must start with the line and column; what follows the expected
        // part is left open.
        EXPECT_EQ(r.error().args.at(0).find(c.message), 0U) << r.error().args.at(0);
    }
}

// The text reader is stricter than the generic parser: it refuses a repeated key, a byte order
// mark and anything after the record.
TEST(OptsJson, TextReaderRefusesRepeatsBomAndDeepNesting) {
    std::string text(kDefaultText);
    std::string repeated = text;
    // The default has "pad" true, so reading false below shows that the second value won.
    repeated.replace(repeated.find("\"pad\": true"), 11, "\"pad\": true, \"pad\": false");
    EXPECT_FALSE(read_opts_text(repeated).has_value());

    // A generic value keeps the last of a repeated key, and the record gets it.
    auto generic = parse_json(repeated, "test");
    ASSERT_TRUE(generic.has_value());
    auto from_generic = read_opts(*generic);
    ASSERT_TRUE(from_generic.has_value());
    EXPECT_FALSE(from_generic->resize.pad);

    EXPECT_FALSE(read_opts_text("\xEF\xBB\xBF" + text).has_value());
    EXPECT_FALSE(read_opts_text(text + " x").has_value());
    EXPECT_FALSE(read_opts_text("").has_value());
    EXPECT_FALSE(read_opts_text("42").has_value());
    // 100000 open brackets would take a recursive parser very deep, so this has to come back as an
    // ordinary refusal and not exhaust the stack.
    EXPECT_FALSE(read_opts_text(std::string(100000, '[') + std::string(100000, ']')).has_value());

    // Brackets inside a string do not count. The object is level 1 and the two arrays are levels 2
    // and 3, which just meets the limit.
    EXPECT_TRUE(json_nesting_within(R"({"a": "[[[[[[", "b": [[1]]})", 3));
    EXPECT_FALSE(json_nesting_within("[[[[1]]]]", 3));
    // The escaped quote does not end the string, so the brackets after it are still text and the
    // depth stays at 1.
    EXPECT_TRUE(json_nesting_within(R"(["\"[[[[[["])", 1));
}

}  // namespace
}  // namespace mirvo::opts
