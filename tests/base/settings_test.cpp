/*
 * Follows the settings record from text to disk and back: its exact written forms, the rules for
 * reading and normalising it, and the store that merges patches, saves them and announces them.
 * The default file form serves both as expected text and as the source of the work defaults, which
 * are installed before the first test runs. The store and the current language are shared state,
 * so the store tests use a fixture that resets both around each test and keeps the files in a
 * scratch folder. A typical store test writes settings.json, loads it, sends a patch through a
 * recording host, and then compares the answer, the stored record, the file and the event.
 */
#include "base/settings.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <latch>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/i18n.h"
#include "base/json.h"
#include "scratch.h"
#include "support/fixtures.h"

namespace mirvo {
namespace {

using testkit::ScratchDataFolder;
using testkit::slurp;
using testkit::spit;

// The file form of the default record, written out by hand from the defaults table.
constexpr std::string_view kDefaultFileForm = R"({
  "theme": "dark",
  "accent": "auto",
  "lang": "vi",
  "font_scale": 1.0,
  "autostart": false,
  "start_hidden": false,
  "close_to_tray": true,
  "app": {
    "dest": {
      "folder": "",
      "mode": "sub",
      "sub": "anh-da-xu-ly"
    },
    "preset": "woo",
    "threads": 0,
    "work": {
      "adjust": {
        "brightness": 0.0,
        "contrast": 0.0,
        "on": false,
        "saturation": 0.0,
        "sharpen": 20.0
      },
      "crop": {
        "fx": 0.5,
        "fy": 0.5,
        "h": 1.0,
        "on": false,
        "w": 1.0
      },
      "logo": {
        "color": "#ffffff",
        "font": "segoe",
        "kind": "image",
        "margin": 3.0,
        "on": false,
        "opacity": 80.0,
        "path": "",
        "pos": 8,
        "size": 20.0,
        "text": "",
        "tile": false
      },
      "meta": {
        "color": "srgb",
        "on": true
      },
      "order": [
        "crop",
        "resize",
        "adjust",
        "logo"
      ],
      "orient": {
        "on": true
      },
      "out": {
        "bg": "#ffffff",
        "format": "webp",
        "limitKb": 300,
        "limitOn": false,
        "name": "{ten}",
        "quality": 82,
        "shrink": false,
        "slug": true
      },
      "resize": {
        "bg": "#ffffff",
        "enlarge": false,
        "h": 1000,
        "mode": "box",
        "on": true,
        "pad": true,
        "w": 1000
      }
    }
  }
})";

Json parse(std::string_view text) {
    return Json::parse(text);
}

// The work options' defaults come from the options layer at start; here they are the ones the
// file form above was written with.
class WorkDefaults : public testing::Environment {
public:
    void SetUp() override {
        // Has to run before a test asks for the default record, because the "work" part of that
        // record is whatever is installed here.
        set_settings_default_work(parse(kDefaultFileForm).at("app").at("work"));
        reset_settings_store_for_testing();
    }
};
// Registered while globals are initialised, which is before the tests are run. Googletest takes
// ownership of the object, so nothing here may delete it; the variable exists only to make the
// call happen.
const testing::Environment* const kWorkDefaults =
    testing::AddGlobalTestEnvironment(new WorkDefaults);

TEST(SettingsFormTest, DefaultsWriteTheExactFileAndCompactForms) {
    const Settings d = default_settings();
    EXPECT_EQ(settings_file_form(d), kDefaultFileForm);
    std::string squeezed;
    // Dropping every space and newline gives the compact form only because no string among the
    // defaults contains either. A default text with a space in it would need another way to build
    // the expected value.
    for (char c : kDefaultFileForm) {
        if (c != ' ' && c != '\n')
            squeezed += c;
    }
    EXPECT_EQ(settings_compact_form(d), squeezed);
    // The file form reads back as the same record.
    auto back = parse_settings_text(kDefaultFileForm);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, d);
}

TEST(SettingsFormTest, NumbersKeepTheirShortestTextAndKind) {
    Settings s = default_settings();
    // As a double, 1.3f is about 1.29999995, so the text 1.3 is found only if the number is
    // written with the shortest digits that identify the float.
    s.font_scale = 1.3f;
    // One number of each kind: 2.0 must keep its ".0", or it would read back as an integer, and -3
    // and 7 must not gain one.
    s.app["n"] = {{"f", 0.1}, {"i", -3}, {"u", 7u}, {"w", 2.0}};
    std::string compact = settings_compact_form(s);
    EXPECT_NE(compact.find(R"("font_scale":1.3,)"), std::string::npos) << compact;
    EXPECT_NE(compact.find(R"("n":{"f":0.1,"i":-3,"u":7,"w":2.0})"), std::string::npos);
    s.font_scale = 0.85f;
    EXPECT_NE(settings_compact_form(s).find(R"("font_scale":0.85,)"), std::string::npos);
}

TEST(SettingsNormalizeTest, KeepsAllowedValuesAndReplacesTheRest) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        std::function<void(const Settings&)> check;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Finite scales are clamped to 0.85 through 1.3, so 0.5 gives 0.85 and 2 gives 1.3. Infinity
    // and NaN go to the default 1.0 instead, not to the nearer end. Names are matched exactly,
    // with case and spaces, and an unknown one falls back to its default.
    const Case cases[] = {
        {"scale 0.5", [](Settings& s) { s.font_scale = 0.5f; },
         [](const Settings& s) { EXPECT_EQ(s.font_scale, 0.85f); }},
        {"scale 2", [](Settings& s) { s.font_scale = 2.0f; },
         [](const Settings& s) { EXPECT_EQ(s.font_scale, 1.3f); }},
        {"scale 1.3 kept", [](Settings& s) { s.font_scale = 1.3f; },
         [](const Settings& s) { EXPECT_EQ(s.font_scale, 1.3f); }},
        {"scale 0.85 kept", [](Settings& s) { s.font_scale = 0.85f; },
         [](const Settings& s) { EXPECT_EQ(s.font_scale, 0.85f); }},
        {"scale inf", [inf](Settings& s) { s.font_scale = inf; },
         [](const Settings& s) { EXPECT_EQ(s.font_scale, 1.0f); }},
        {"scale nan", [](Settings& s) { s.font_scale = std::nanf(""); },
         [](const Settings& s) { EXPECT_EQ(s.font_scale, 1.0f); }},
        {"theme Dark", [](Settings& s) { s.theme = "Dark"; },
         [](const Settings& s) { EXPECT_EQ(s.theme, "dark"); }},
        {"theme with space", [](Settings& s) { s.theme = " light"; },
         [](const Settings& s) { EXPECT_EQ(s.theme, "dark"); }},
        {"theme system kept", [](Settings& s) { s.theme = "system"; },
         [](const Settings& s) { EXPECT_EQ(s.theme, "system"); }},
        {"accent empty", [](Settings& s) { s.accent = ""; },
         [](const Settings& s) { EXPECT_EQ(s.accent, "auto"); }},
        {"accent rose kept", [](Settings& s) { s.accent = "rose"; },
         [](const Settings& s) { EXPECT_EQ(s.accent, "rose"); }},
        {"lang fr", [](Settings& s) { s.lang = "fr"; },
         [](const Settings& s) { EXPECT_EQ(s.lang, "vi"); }},
        {"lang en kept", [](Settings& s) { s.lang = "en"; },
         [](const Settings& s) { EXPECT_EQ(s.lang, "en"); }},
        {"flags untouched",
         [](Settings& s) {
             // Each flag is set to the opposite of its default, so a reset of any of them would
             // show.
             s.autostart = true;
             s.start_hidden = true;
             s.close_to_tray = false;
         },
         [](const Settings& s) {
             EXPECT_TRUE(s.autostart);
             EXPECT_TRUE(s.start_hidden);
             EXPECT_FALSE(s.close_to_tray);
         }},
        {"app empty", [](Settings& s) { s.app = Json::object(); },
         [](const Settings& s) { EXPECT_EQ(s.app, settings_default_app()); }},
        {"app dest 5",
         [](Settings& s) {
             s.app = {{"dest", 5}, {"x", "kept"}};
         },
         [](const Settings& s) {
             // Only missing members are filled in: preset, threads and work come from the
             // defaults, while the number under "dest" and the unknown "x" stay as they are.
             Json want = settings_default_app();
             want["dest"] = 5;
             want["x"] = "kept";
             EXPECT_EQ(s.app, want);
         }},
        {"nothing added inside an existing dest",
         [](Settings& s) {
             // Filling in stops at the first level of app, so "folder" and "sub" are not added to
             // this shorter dest.
             s.app["dest"] = {{"mode", "folder"}};
         },
         [](const Settings& s) { EXPECT_EQ(s.app["dest"], parse(R"({"mode":"folder"})")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = default_settings();
        c.change(s);
        c.check(normalize_settings(s));
    }
}

// Reading alone neither clamps values nor fills in app members; that is left to
// normalize_settings. Depth counts every open bracket: the root object and "app" are two levels,
// so 62 arrays inside make exactly 64 and are read, while 63 make 65 and are refused.
TEST(SettingsReadTest, LenientForMembersStrictForTypesAndText) {
    struct Case {
        // A std::string because two of the texts contain NUL bytes. Their length is given as 16,
        // which is 13 bytes of JSON and 3 more; without it the text would end at the first NUL.
        std::string text;
        bool readable;
        // May be empty, in which case only the readability of the text is tested.
        std::function<void(const Settings&)> check;
    };
    const auto defaults_otherwise = [](const Settings& s, const Settings& want) {
        EXPECT_EQ(s, want);
    };
    // Missing members take their defaults and unknown ones are ignored, but one member of the
    // wrong type refuses the whole text. A repeated key is refused at the top level, even an
    // unknown one, while inside app the last value wins, so "a" ends as 2.
    const Case cases[] = {
        {R"({"lang":"en"})", true,
         [&](const Settings& s) {
             Settings want = default_settings();
             want.lang = "en";
             defaults_otherwise(s, want);
         }},
        {"\t {\"foo\": {\"deep\": [1, 2]}, \"theme\": \"light\"}\r\n", true,
         [](const Settings& s) { EXPECT_EQ(s.theme, "light"); }},
        {R"({"app":{"a":1,"a":2}})", true,
         [](const Settings& s) { EXPECT_EQ(s.app, parse(R"({"a":2})")); }},
        {R"({"font_scale":1})", true, [](const Settings& s) { EXPECT_EQ(s.font_scale, 1.0f); }},
        {R"({"font_scale":1e39})", true,
         [](const Settings& s) {
             // 1e39 is beyond the largest float, about 3.4e38, and becomes infinity. Reading
             // accepts that, and normalising then turns it into 1.0.
             EXPECT_TRUE(std::isinf(s.font_scale));
             EXPECT_EQ(normalize_settings(s).font_scale, 1.0f);
         }},
        {R"({"font_scale":-1e39})", true,
         [](const Settings& s) { EXPECT_EQ(normalize_settings(s).font_scale, 1.0f); }},
        {R"(["light"])", true,
         [&](const Settings& s) {
             // An array is read by position, in the order of the keys in the file form. A short
             // one leaves the remaining members at their defaults.
             Settings want = default_settings();
             want.theme = "light";
             defaults_otherwise(s, want);
         }},
        {R"(["light","rose","en",1.2,true,true,false,{"k":null}])", true,
         [](const Settings& s) {
             // All eight positions are given here: theme, accent, lang, font_scale, autostart,
             // start_hidden, close_to_tray and app. A ninth element is refused by a case further
             // down.
             EXPECT_EQ(s.accent, "rose");
             EXPECT_EQ(s.font_scale, 1.2f);
             EXPECT_TRUE(s.start_hidden);
             EXPECT_FALSE(s.close_to_tray);
             EXPECT_EQ(s.app, parse(R"({"k":null})"));
         }},
        {"", false, nullptr},
        {" \n\t ", false, nullptr},
        {"\xEF\xBB\xBF{}", false, nullptr},
        {R"({"font_scale":"1.2"})", false, nullptr},
        {R"({"app":[]})", false, nullptr},
        {R"({"theme":null})", false, nullptr},
        {R"({"autostart":1})", false, nullptr},
        {R"({"theme":"light","theme":"dark"})", false, nullptr},
        {R"({"foo":1,"foo":2})", false, nullptr},
        {R"(["light","auto","vi",1,false,false,true,{},9])", false, nullptr},
        {R"(["light",5])", false, nullptr},
        {"5", false, nullptr},
        {"\"vi\"", false, nullptr},
        {R"({"lang":"en"} x)", false, nullptr},
        {"{\"theme\":\"\xC3\"}", false, nullptr},
        // Nothing but white space may follow the value, and a NUL byte is not white space.
        {std::string("{\"lang\":\"en\"}\0 x", 16), false, nullptr},
        {std::string("{\"lang\":\"en\"}\0\0\0", 16), false, nullptr},
        {R"({"lang":"en")", false, nullptr},
        // 64 levels in all are read, 65 are not.
        {R"({"app":{"x":)" + std::string(62, '[') + std::string(62, ']') + "}}", true, nullptr},
        {R"({"app":{"x":)" + std::string(63, '[') + std::string(63, ']') + "}}", false, nullptr},
        // Far deeper than any front-end state: refused, not a crash.
        {R"({"app":{"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}}", false,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_settings_text(c.text);
        // Stops here on a mismatch, since the checks below use the record or the error without
        // asking which one is there. The message reads the error only when there is no record.
        ASSERT_EQ(r.has_value(), c.readable) << (r.has_value() ? "" : r.error().wire());
        if (c.readable) {
            if (c.check)
                c.check(*r);
        } else {
            EXPECT_EQ(r.error().key, kSettingsReadError);
        }
    }
}

// Records what a settings update asks of the shell, and what the program looked like then.
class FakeHost : public SettingsHost {
public:
    // The language is read during the call, so "tray:en" also proves that it was switched before
    // the menu was rebuilt.
    void rebuild_tray_menu() override { calls.push_back("tray:" + current_lang()); }
    void sync_autostart() override {
        // Takes the flag from the store and not from an argument, so the new record must already
        // be stored when this is called. The update must also leave the store readable during its
        // host calls.
        calls.push_back(std::string("autostart:") + (settings_snapshot().autostart ? "on" : "off"));
    }
    void emit(std::string_view event, std::string_view payload) override {
        calls.push_back("emit:" + std::string(event));
        // Copied, because a view does not own its bytes and the tests look at them after the
        // update has returned.
        payloads.emplace_back(payload);
        stored_at_emit.push_back(settings_snapshot());
    }

    // Shared by all three callbacks, so it shows their order relative to each other.
    std::vector<std::string> calls;
    std::vector<std::string> payloads;
    std::vector<Settings> stored_at_emit;
};

// The scratch folder is a member, so it is ready before SetUp and still there during TearDown.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_settings_store_for_testing();
        set_lang("vi");
    }
    void TearDown() override {
        reset_settings_store_for_testing();
        set_lang("vi");
    }

    // Starts from a settings file of the given text, as the set-up step would.
    Settings start_with(std::string_view text) {
        // The file has to be in place before load_settings runs. The language is then set from the
        // loaded record, so a later patch with the same language counts as no change.
        spit(data_ / "settings.json", text);
        Settings s = load_settings();
        set_lang(s.lang);
        return s;
    }

    ScratchDataFolder data_;
};

TEST_F(SettingsStoreTest, LoadingReadsNormalisesStoresAndWritesNothing) {
    // A scale of 9 is clamped to 1.3 and the empty app is filled with defaults, yet the file must
    // keep these exact bytes: normalised values stay in memory after a load.
    const std::string text = R"({"lang":"en","font_scale":9,"app":{}})";
    Settings s = start_with(text);
    EXPECT_EQ(s.lang, "en");
    EXPECT_EQ(s.font_scale, 1.3f);
    EXPECT_EQ(s.app, settings_default_app());
    EXPECT_EQ(settings_snapshot(), s);
    EXPECT_EQ(slurp(data_ / "settings.json"), text);
    EXPECT_EQ(settings_app_get("preset"), Json("woo"));
    EXPECT_FALSE(settings_app_get("nope").has_value());

    // With no file at all, loading gives the defaults and does not create one.
    std::filesystem::remove(data_ / "settings.json");
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
}

TEST_F(SettingsStoreTest, PatchesMergeAsTheUpdateRulesSay) {
    struct Case {
        const char* name;
        const char* stored;
        std::string patch;
        // Edits a copy of the loaded record, so a case names only the members that its patch
        // should change.
        std::function<void(Settings&)> want;  // applied to the stored record
        std::vector<std::string> calls;
    };
    // The event goes out even when the patch is dropped or changes nothing.
    const std::vector<std::string> just_emit = {"emit:settings-changed"};
    // The patch is normalised before the language is compared: "de" becomes "vi", which is no
    // change from "vi" but rebuilds the menu when "en" was stored. App members merge one level
    // deep, so a new "threads" leaves "preset" alone, while a new "dest" replaces the old one
    // whole. One wrong type drops every member of the patch. Depth counts the patch's own two
    // objects, so 60 arrays make 62 levels and pass, and 100 make 102 and do not.
    const Case cases[] = {
        {"lang vi to en",
         R"({"lang":"vi"})",
         R"({"lang":"en"})",
         [](Settings& s) { s.lang = "en"; },
         {"tray:en", "emit:settings-changed"}},
        {"lang en again", R"({"lang":"en"})", R"({"lang":"en"})", [](Settings&) {}, just_emit},
        {"lang de becomes vi", R"({"lang":"vi"})", R"({"lang":"de"})", [](Settings&) {}, just_emit},
        {"lang de from en",
         R"({"lang":"en"})",
         R"({"lang":"de"})",
         [](Settings& s) { s.lang = "vi"; },
         {"tray:vi", "emit:settings-changed"}},
        {"font scale 5", "{}", R"({"font_scale":5})", [](Settings& s) { s.font_scale = 1.3f; },
         just_emit},
        {"wrong type drops the whole patch", R"({"theme":"system"})",
         R"({"theme":"light","accent":3})", [](Settings&) {}, just_emit},
        {"null font scale drops the patch", "{}", R"({"font_scale":null,"lang":"en"})",
         [](Settings&) {}, just_emit},
        {"one app member", R"({"app":{"threads":2,"preset":"zalo"}})", R"({"app":{"threads":4}})",
         [](Settings& s) { s.app["threads"] = 4; }, just_emit},
        {"new app member kept", "{}", R"({"app":{"extra":true}})",
         [](Settings& s) { s.app["extra"] = true; }, just_emit},
        {"app value replaced whole", "{}", R"({"app":{"dest":{"mode":"folder"}}})",
         [](Settings& s) {
             s.app["dest"] = {{"mode", "folder"}};
         },
         just_emit},
        {"app not an object", "{}", R"({"app":7})", [](Settings&) {}, just_emit},
        {"unknown key", "{}", R"({"unknown":1})", [](Settings&) {}, just_emit},
        {"null patch", "{}", "null", [](Settings&) {}, just_emit},
        {"array patch", "{}", R"(["light"])", [](Settings&) {}, just_emit},
        {"too deep a patch", "{}",
         R"({"lang":"en","app":{"x":)" + std::string(100, '[') + std::string(100, ']') + "}}",
         [](Settings&) {}, just_emit},
        {"deep but fine", "{}",
         R"({"app":{"x":)" + std::string(60, '[') + std::string(60, ']') + "}}",
         [](Settings& s) { s.app["x"] = Json::parse(std::string(60, '[') + std::string(60, ']')); },
         just_emit},
        {"autostart on",
         "{}",
         R"({"autostart":true,"close_to_tray":false})",
         [](Settings& s) {
             // Of these two flags only autostart leads to a host call of its own; close_to_tray is
             // covered by the event.
             s.autostart = true;
             s.close_to_tray = false;
         },
         {"autostart:on", "emit:settings-changed"}},
        {"lang and autostart",
         R"({"autostart":true})",
         R"({"autostart":false,"lang":"en"})",
         [](Settings& s) {
             // When both change, the menu comes first, then autostart, and the event last.
             s.autostart = false;
             s.lang = "en";
         },
         {"tray:en", "autostart:off", "emit:settings-changed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings want = start_with(c.stored);
        c.want(want);
        FakeHost host;
        // The patch is parsed by the plain JSON parser, so a patch that is too deep still reaches
        // the update and is dropped there.
        SettingsUpdate u = settings_set_patch(host, parse(c.patch));
        EXPECT_EQ(u.settings, want);
        EXPECT_FALSE(u.save_error.has_value());
        EXPECT_EQ(settings_snapshot(), want);
        EXPECT_EQ(host.calls, c.calls);
        // Guards the two index-0 reads below, and pins one event per update.
        ASSERT_EQ(host.payloads.size(), 1u);
        EXPECT_EQ(host.payloads[0], settings_compact_form(want));
        EXPECT_EQ(host.stored_at_emit[0], want);
        // Holds for the dropped patches too: the short stored text is replaced by the full file
        // form, so each of these updates saves.
        EXPECT_EQ(slurp(data_ / "settings.json"), settings_file_form(want));
        EXPECT_EQ(current_lang(), want.lang);
    }
}

TEST_F(SettingsStoreTest, FailedSaveIsReportedAndLoggedButMemoryAndEventMoveOn) {
    const std::string old_text = R"({"theme":"light"})";
    start_with(old_text);
    // The temporary file cannot be made (the test seam fails it, even for root).
    testkit::ScopedWriteFault fault(WriteStep::Create, EISDIR);
    FakeHost host;
    SettingsUpdate u = settings_set_patch(host, parse(R"({"theme":"system"})"));
    ASSERT_TRUE(u.save_error.has_value());
    EXPECT_EQ(u.save_error->key, "img.err.io");
    // A failed save does not undo the update: the answer, the store and the event all carry the
    // new theme, while the file still holds the old text.
    EXPECT_EQ(u.settings.theme, "system");
    EXPECT_EQ(settings_snapshot().theme, "system");
    ASSERT_EQ(host.payloads.size(), 1u);
    EXPECT_EQ(host.payloads[0], settings_compact_form(u.settings));
    EXPECT_EQ(slurp(data_ / "settings.json"), old_text);
    // Only the start of the message is pinned; what follows the bar is left open.
    EXPECT_THAT(slurp(data_.log_file()),
                ::testing::HasSubstr("[LOI] luu cai dat loi: img.err.io|"));
}

// {"lang":"en"} followed by spaces up to `size` bytes.
std::string padded_to(std::uint64_t size) {
    std::string text = R"({"lang":"en"})";
    // The JSON takes 13 bytes and the rest is trailing white space, which the reader allows, so
    // only the size can make the file unreadable. A size below 13 would cut the JSON itself.
    text.resize(static_cast<std::size_t>(size), ' ');
    return text;
}

TEST_F(SettingsStoreTest, AFileOnTheCapIsReadAndOnePastItIsNot) {
    struct Case {
        std::uint64_t size;
        const char* lang;
    };
    // The language tells the outcomes apart: "en" can only come from the file, and "vi" is the
    // default used when the file is not read.
    for (const Case& c :
         {Case{kMaxSettingsFileBytes, "en"}, Case{kMaxSettingsFileBytes + 1, "vi"}}) {
        SCOPED_TRACE(c.size);
        spit(data_ / "settings.json", padded_to(c.size));
        EXPECT_EQ(load_settings().lang, c.lang);
    }
}

TEST_F(SettingsStoreTest, UnreadableFileIsKeptAsBakBeforeTheFirstSave) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::function<void(const std::filesystem::path&)> check_bak;
    };
    const std::string broken = "{\"theme\": \"light\",, oops";
    const Case cases[] = {
        {"broken JSON", [&](const auto& p) { spit(p, broken); },
         [&](const auto& bak) { EXPECT_EQ(slurp(bak), broken); }},
        {"byte-order mark", [](const auto& p) { spit(p, "\xEF\xBB\xBF{}"); },
         [](const auto& bak) { EXPECT_EQ(slurp(bak), "\xEF\xBB\xBF{}"); }},
        {"a folder in its place",
         [](const auto& p) {
             // The file inside shows that the folder is kept together with its content.
             std::filesystem::create_directory(p);
             spit(p / "inside", "x");
         },
         [](const auto& bak) { EXPECT_EQ(slurp(bak / "inside"), "x"); }},
        // Neither is read: a FIFO would block, and a file past the cap is not taken in.
        {"a FIFO in its place", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const auto& bak) { EXPECT_TRUE(std::filesystem::is_fifo(bak)); }},
        {"one byte past the cap",
         [&](const auto& p) { spit(p, padded_to(kMaxSettingsFileBytes + 1)); },
         [&](const auto& bak) { EXPECT_EQ(slurp(bak), padded_to(kMaxSettingsFileBytes + 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = data_ / "settings.json";
        const auto bak = data_ / "settings.json.bak";
        // Removes whole trees, because the case with a folder leaves one at the .bak path, and a
        // plain remove fails on a folder that is not empty.
        std::filesystem::remove_all(file);
        std::filesystem::remove_all(bak);
        c.make(file);
        EXPECT_EQ(load_settings(), default_settings());
        EXPECT_FALSE(std::filesystem::exists(bak));  // loading writes nothing

        FakeHost host;
        // The first save after an unreadable load: what stood at settings.json has to end up at
        // .bak before the new file takes its place.
        auto first = settings_set_patch(host, parse(R"({"lang":"en"})"));
        EXPECT_FALSE(first.save_error.has_value());
        c.check_bak(bak);
        EXPECT_EQ(slurp(file), settings_file_form(first.settings));

        // Later saves replace only settings.json; the kept copy stays as it was.
        auto second = settings_set_patch(host, parse(R"({"lang":"vi"})"));
        EXPECT_FALSE(second.save_error.has_value());
        c.check_bak(bak);
        EXPECT_EQ(slurp(file), settings_file_form(second.settings));
    }
    // A readable file is never copied aside.
    std::filesystem::remove_all(data_ / "settings.json.bak");
    // The .bak from the last case is removed first, so one found at the end could only come from
    // this save.
    start_with(R"({"lang":"en"})");
    FakeHost host;
    (void)settings_set_patch(host, parse(R"({"theme":"light"})"));
    EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json.bak"));
}

// A patch whose record, written out, is `file_bytes` long: the stored record with an `app`
// member "pad" of plain letters and, to show that nothing of it lands, English as the language.
Json patch_of_file_size(std::uint64_t file_bytes) {
    // Starts from the stored record, so the settings must be loaded before this is called, and the
    // result fits only until the next update.
    Settings probe = settings_snapshot();
    probe.lang = "en";
    probe.app["pad"] = "";
    // Each plain letter adds one byte, with no escaping. With a bare size of 1,500 and a target of
    // 2,000, for example, the pad is 500 letters.
    const std::uint64_t bare = settings_file_form(probe).size();
    // The subtraction below is unsigned, so the target has to be larger than the bare size.
    EXPECT_GT(file_bytes, bare);
    Json patch = {{"lang", "en"},
                  {"app", {{"pad", std::string(static_cast<std::size_t>(file_bytes - bare), 'p')}}}};
    return patch;
}

TEST_F(SettingsStoreTest, WhatAnUpdateWritesIsReadAtTheNextStart) {
    struct Case {
        std::uint64_t file_bytes;
        bool taken;
    };
    // The limit for writing is the same as the one for reading: a record of exactly the cap is
    // saved and loads again, and one byte more is refused.
    for (const Case& c :
         {Case{kMaxSettingsFileBytes, true}, Case{kMaxSettingsFileBytes + 1, false}}) {
        SCOPED_TRACE(c.file_bytes);
        const std::string old_text = R"({"theme":"light","app":{"threads":3}})";
        const Settings old = start_with(old_text);
        const Json patch = patch_of_file_size(c.file_bytes);
        FakeHost host;
        SettingsUpdate u = settings_set_patch(host, patch);
        EXPECT_FALSE(u.save_error.has_value());
        if (c.taken) {
            EXPECT_FALSE(u.refused.has_value());
            EXPECT_EQ(u.settings.lang, "en");
            EXPECT_EQ(slurp(data_ / "settings.json").size(), c.file_bytes);
            EXPECT_EQ(host.calls, (std::vector<std::string>{"tray:en", "emit:settings-changed"}));
            // The next start reads back exactly what was answered.
            EXPECT_EQ(load_settings(), u.settings);
            continue;
        }
        // A refusal differs from a failed save: nothing moves on. The record, the language and the
        // file keep their old state, the host is not called, and save_error stays empty.
        ASSERT_TRUE(u.refused.has_value());
        EXPECT_EQ(u.refused->key, "img.err.settings_big");
        EXPECT_EQ(u.settings, old);
        EXPECT_EQ(settings_snapshot(), old);
        EXPECT_EQ(current_lang(), "vi");
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(host.calls.empty()) << host.calls.front();
        EXPECT_EQ(slurp(data_ / "settings.json"), old_text);
        EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json.tmp"));
        EXPECT_THAT(slurp(data_.log_file()), ::testing::HasSubstr("[LOI] luu cai dat loi: "));
        // A smaller patch after the refusal goes through as usual.
        SettingsUpdate next = settings_set_patch(host, parse(R"({"app":{"threads":5}})"));
        EXPECT_FALSE(next.refused.has_value());
        EXPECT_EQ(next.settings.app["threads"], 5);
        EXPECT_FALSE(next.settings.app.contains("pad"));
        EXPECT_EQ(slurp(data_ / "settings.json"), settings_file_form(next.settings));
    }
}

// 100,000 members in one patch: merged, saved, announced and read back at the next start. The
// work grows with the record's size, so this answers in well under a second; the limit here
// only catches a return of work that grows with its square, which took minutes.
TEST_F(SettingsStoreTest, AHundredThousandAppMembersAreMergedSavedAndReadBack) {
    // Stores one key that the patch also has, to show it replaced, and a preset that the patch
    // lacks, to show it kept.
    start_with(R"({"app":{"preset":"zalo","k0000050":"old"}})");
    constexpr int kMembers = 100000;
    Json members = Json::object();
    for (int i = 0; i < kMembers; ++i) {
        // Adding 10000000 and cutting the leading 1 pads the number to seven digits: 50 becomes
        // "10000050" and then "k0000050".
        const std::string key = "k" + std::to_string(10000000 + i).substr(1);
        // Numbers, objects and texts take turns. 50 leaves remainder 2, so "k0000050" gets "v50",
        // and 99999 leaves 0 and gets a number.
        if (i % 3 == 0)
            members[key] = i;
        else if (i % 3 == 1)
            members[key] = {{"on", true}, {"x", i * 0.5}};
        else
            members[key] = "v" + std::to_string(i);
    }
    // Started after the members are built, so that loop does not count towards the limit.
    const auto started = std::chrono::steady_clock::now();
    FakeHost host;
    SettingsUpdate u = settings_set_patch(host, Json{{"app", members}});
    ASSERT_FALSE(u.refused.has_value());
    ASSERT_FALSE(u.save_error.has_value());
    // "k0000050" was stored already and is replaced, so it does not raise the count.
    EXPECT_EQ(u.settings.app.size(), kMembers + 4u);  // dest, preset, threads, work besides
    EXPECT_EQ(u.settings.app["preset"], "zalo");
    EXPECT_EQ(u.settings.app["k0000050"], members["k0000050"]);
    EXPECT_EQ(u.settings.app["k0099999"], members["k0099999"]);
    ASSERT_EQ(host.payloads.size(), 1u);
    EXPECT_EQ(host.payloads[0], settings_compact_form(u.settings));
    const std::string file = slurp(data_ / "settings.json");
    EXPECT_EQ(file, settings_file_form(u.settings));
    EXPECT_LE(file.size(), kMaxSettingsFileBytes);

    // Empties the store, so the record compared next has to come from the file.
    reset_settings_store_for_testing();
    EXPECT_EQ(load_settings(), u.settings);
    EXPECT_EQ(settings_snapshot(), u.settings);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 20.0);
}

// Counts the events of updates that may come from several threads and keeps their payloads in
// the order they arrived.
class SharedHost : public SettingsHost {
public:
    void rebuild_tray_menu() override {}
    void sync_autostart() override {}
    void emit(std::string_view, std::string_view payload) override {
        // The lock keeps the list whole but does not put events in order; their order has to come
        // from the updates themselves.
        std::lock_guard lock(mu_);
        payloads_.emplace_back(payload);
    }
    std::vector<std::string> payloads() {
        std::lock_guard lock(mu_);
        // Returns a copy made under the lock, so the caller can walk it without holding the lock.
        return payloads_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> payloads_;
};

TEST_F(SettingsStoreTest, PatchesFromEightThreadsAllLandInOneOrder) {
    start_with("{}");
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    SharedHost host;
    // Holds every thread until all eight have arrived, so that their updates overlap.
    std::latch start(kThreads);
    // One slot per thread, sized before the threads start, so no lock is needed.
    std::vector<int> save_errors(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it; everything else is
        // shared by reference and outlives the join.
        threads.emplace_back([&, i] {
            const std::string member = "t" + std::to_string(i);
            start.arrive_and_wait();
            for (int round = 1; round <= kRounds; ++round) {
                // Carries only this thread's own member, so the members of the other threads
                // survive only if each merge starts from the latest stored record.
                Json patch = {{"app", {{member, round}}}};
                // Every second thread also flips a field of its own parity.
                if (i % 2 == 1)
                    patch["close_to_tray"] = round % 2 == 0;
                SettingsUpdate u = settings_set_patch(host, patch);
                if (u.save_error.has_value())
                    ++save_errors[i];
                // The record handed back holds this thread's latest value.
                EXPECT_EQ(u.settings.app.value(member, 0), round) << member;
            }
        });
    }
    for (auto& t : threads)
        t.join();

    const Settings final_record = settings_snapshot();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(final_record.app.value("t" + std::to_string(i), 0), kRounds);
        EXPECT_EQ(save_errors[i], 0);
    }
    // The last file written must match the last record stored, so saves may not overtake one
    // another.
    EXPECT_EQ(slurp(data_ / "settings.json"), settings_file_form(final_record));

    // One event per update, in the order the updates were stored: no member ever goes back.
    const std::vector<std::string> payloads = host.payloads();
    // 8 threads with 6 rounds each give 48 events.
    ASSERT_EQ(payloads.size(), static_cast<std::size_t>(kThreads * kRounds));
    EXPECT_EQ(payloads.back(), settings_compact_form(final_record));
    std::vector<int> seen(kThreads, 0);
    // Walks the events in order of arrival. A member not yet stored reads as 0, which is also
    // where seen starts. If one event had t3 at 2 and a later one had it at 1, the older record
    // was announced too late and the check fails.
    for (const std::string& p : payloads) {
        const Json app = parse(p).at("app");
        for (int i = 0; i < kThreads; ++i) {
            const int v = app.value("t" + std::to_string(i), 0);
            EXPECT_GE(v, seen[i]) << p;
            seen[i] = v;
        }
    }
}

}  // namespace
}  // namespace mirvo
