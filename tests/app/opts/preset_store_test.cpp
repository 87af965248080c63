/*
 * Exercises the preset store: which names it accepts, how presets are found, saved, updated and
 * removed, and what the stored file holds afterwards. The store is one JSON array in a data folder
 * prepared by the fixture, and the calls within a test build on each other through that file.
 * Several tests read or replace the file directly, to compare its exact text or to see that damage
 * and failed writes leave it untouched. The built-in presets come before the stored ones in
 * listing and lookup and are not part of the file.
 */
#include "app/opts/preset_store.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "store_fixture.h"
#include "support/fixtures.h"

namespace mirvo::opts {
namespace {

using PresetStore = testing_support::DataFolderTest;

// Gives the id on success and the error text otherwise. The ids checked here begin with "u" and
// the error keys with "img", so the two cannot be confused.
std::string wire_of(const Result<std::string>& r) {
    return r.has_value() ? *r : r.error().wire();
}

// The options text as it stands inside a stored element, four spaces further in.
std::string nested_opts_text(const Opts& o) {
    // An element's members sit two levels deep, inside the array and the object, at two spaces
    // each. The first line stays as it is because it follows the "opts" key.
    std::string text = opts_to_text(o);
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += "    ";
    }
    return out;
}

// Control characters are removed and both ends trimmed before the cut to 80 code points. That
// order shows in the row of 79 y's plus " more": the cut leaves a space at the end, which stays.
TEST(PresetNames, Cleaning) {
    struct Case {
        std::string raw;
        std::string clean;  // Empty: refused.
    };
    // Several literals are split right after a hex escape, because the escape takes in every hex
    // digit that follows: "\x7f" joined to "b" would be read as one longer escape. In the row of
    // 90 e's, replace(0, 0, ...) inserts without removing, so 91 code points are cut to the
    // accented letter and 79 e's: 80 code points, but 81 bytes. U+3000 in the blank row counts as
    // white space.
    const Case cases[] = {
        {"  Shop\t", "Shop"},
        {"Ảnh\tshop", "Ảnhshop"},
        {"a\x7f"
         "b\xC2\x9F"
         "c",
         "abc"},
        // Each edge of the two control ranges: U+001F, U+007F, U+0080 and U+009F go, their
        // neighbours U+0020, U+007E and U+00A0 stay.
        {"a\x1F"
         "b c~\x7F"
         "d\xC2\x80"
         "e\xC2\xA0"
         "f",
         "ab c~de\xC2\xA0"
         "f"},
        {std::string(100, 'x'), std::string(80, 'x')},
        {std::string(79, 'y') + " more", std::string(79, 'y') + " "},
        {std::string(90, 'e').replace(0, 0, "\xC3\xA9"), "\xC3\xA9" + std::string(79, 'e')},
        {" \t\x01 \xE3\x80\x80", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        auto r = clean_preset_name(c.raw);
        if (c.clean.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().wire(), "img.err.preset_name");
        } else {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, c.clean);
        }
    }
}

TEST_F(PresetStore, NoFileListsTheBuiltinsAndFirstSaveCreatesIt) {
    Json list = list_presets();
    ASSERT_EQ(list.size(), 4U);
    for (const auto& p : list) {
        EXPECT_TRUE(p["builtin"].get<bool>());
        EXPECT_TRUE(p.contains("nameEn"));
    }
    // The first 46 characters are enough to fix the member order and the preset's place in the
    // list.
    EXPECT_EQ(dump_compact(list[1]).substr(0, 46),
              R"({"builtin":true,"id":"banner","name":"Banner w)");
    EXPECT_FALSE(find_preset("Shop").has_value());

    auto id = save_preset("Ảnh shop", default_opts());
    ASSERT_TRUE(id.has_value()) << id.error().wire();
    EXPECT_EQ(id->front(), 'u');
    std::string expected =
        "[\n  {\n    \"id\": \"" + *id +
        "\",\n    \"name\": \"Ảnh shop\",\n    \"opts\": " + nested_opts_text(default_opts()) +
        "\n  }\n]";
    // A stored element has just id, name and opts, in that order; the builtin flag seen in the
    // list is not written.
    EXPECT_EQ(read(store()), expected);
    EXPECT_TRUE(testkit::temp_names_in(data_).empty());

    list = list_presets();
    ASSERT_EQ(list.size(), 5U);
    // The stored preset follows the four built-ins. The comparison stops after the "u" because the
    // rest of the id is not known beforehand.
    EXPECT_EQ(dump_compact(list[4]).substr(0, 24), R"({"builtin":false,"id":"u)");
    EXPECT_FALSE(list[4].contains("nameEn"));

    ASSERT_TRUE(remove_preset(*id).has_value());
    // Removing the last preset leaves an empty array, not a missing file.
    EXPECT_EQ(read(store()), "[]");
}

TEST_F(PresetStore, LookupRules) {
    // Each saved preset gets its own quality value, so the table can tell which one a lookup
    // returned.
    Opts greek = default_opts();
    greek.out.quality = 50;
    ASSERT_TRUE(save_preset("ΟΔΟΣ", greek).has_value());
    Opts dotted = default_opts();
    dotted.out.quality = 60;
    ASSERT_TRUE(save_preset("İzmir", dotted).has_value());
    Opts woo_named = default_opts();
    woo_named.out.quality = 70;
    // "woo" is already the id of a built-in, but not its name, so this save is accepted. Looking
    // up "woo" still gives the built-in with quality 82; this preset, with 70, is reached below
    // through its own id.
    auto woo_id = save_preset("woo", woo_named);
    ASSERT_TRUE(woo_id.has_value()) << woo_id.error().wire();

    struct Case {
        std::string query;
        std::string name;  // Empty: nothing found.
        int quality;
    };
    const Case cases[] = {
        {"WOO", "Ảnh sản phẩm WooCommerce 1000x1000 WebP", 82},
        {"  woo \t", "Ảnh sản phẩm WooCommerce 1000x1000 WebP", 82},
        {"WEB BANNER 1920", "Banner web 1920", 82},
        {"nén gửi zalo", "Nén gửi Zalo", 85},
        {"Facebook", "Ảnh Facebook 1080x1350", 90},
        {"Facebook photo", "", 0},
        // Full lower-casing: the final sigma and the dotted capital I map as in running text.
        {"οδος", "ΟΔΟΣ", 50},
        {" ΟΔΟΣ ", "ΟΔΟΣ", 50},
        {"i\xCC\x87zmir", "İzmir", 60},
        {"izmir", "", 0},
        {*woo_id, "woo", 70},
        {*woo_id + " ", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto found = find_preset(c.query);
        if (c.name.empty()) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->name, c.name);
        EXPECT_EQ(found->opts.out.quality, c.quality);
    }
}

TEST_F(PresetStore, SaveRulesAndUpdates) {
    Opts bad = default_opts();
    bad.out.quality = 0;
    // The name is empty and the quality invalid; the field error shows that the options are
    // checked before the name.
    EXPECT_EQ(wire_of(save_preset("", bad)), "img.err.field|out");
    EXPECT_EQ(wire_of(save_preset(" \t ", default_opts())), "img.err.preset_name");
    // Built-in names are reserved whatever their letter case, including accented letters as in the
    // next call.
    EXPECT_EQ(wire_of(save_preset("wEB bANNER 1920", default_opts())), "img.err.preset_builtin");
    EXPECT_EQ(wire_of(save_preset("ảnh FACEBOOK 1080x1350", default_opts())),
              "img.err.preset_builtin");
    // None of the four refused saves may have created the file.
    EXPECT_FALSE(std::filesystem::exists(store()));

    auto first = save_preset("My Shop", default_opts());
    ASSERT_TRUE(first.has_value());
    Opts changed = default_opts();
    changed.logo.text = "new";
    // After trimming and lower-casing this is the name saved above, so the save updates that
    // preset: the id and the first spelling "My Shop" stay, and only the options change.
    auto again = save_preset("  MY SHOP", changed);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
    auto users = load_user_presets();
    ASSERT_TRUE(users.has_value());
    ASSERT_EQ(users->size(), 1U);
    EXPECT_EQ((*users)[0].name, "My Shop");
    EXPECT_EQ((*users)[0].opts, changed);
}

TEST_F(PresetStore, DamagedFileIsNeverOverwritten) {
    // Anything but one complete array counts as damage. A byte order mark is refused here,
    // although a preset file may start with one, and so are 600 nested arrays, although their
    // brackets balance.
    const std::string damaged[] = {
        "",     "{\"id\": 1}",    "[1, 2",
        "[] x", "\xEF\xBB\xBF[]", std::string(600, '[') + std::string(600, ']')};
    for (const auto& text : damaged) {
        SCOPED_TRACE(text.substr(0, 20));
        write(store(), text);
        // Listing falls back to the four built-ins, whereas the three changing calls below report
        // the damage.
        EXPECT_EQ(list_presets().size(), 4U);
        EXPECT_EQ(wire_of(save_preset("x", default_opts())), "img.err.presets_file");
        // No preset "x" exists, yet this is an error and not a silent success: the store has to be
        // readable before an id can be judged absent.
        auto removed = remove_preset("x");
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().wire(), "img.err.presets_file");
        auto imported = save_new_preset("x", default_opts());
        ASSERT_FALSE(imported.has_value());
        EXPECT_EQ(imported.error().wire(), "img.err.presets_file");
        EXPECT_EQ(read(store()), text);
    }
}

TEST_F(PresetStore, FailedWritesReportTheSystemTextAndKeepTheOldFile) {
    ASSERT_TRUE(save_preset("Kept", default_opts()).has_value());
    const std::string before = read(store());

    // The temporary file cannot be created: the save fails and the store stays as it was.
    std::optional<testkit::ScopedWriteFault> fault;
    // The fault sits in an optional so that reset() can end it before the disk-full loop sets its
    // own. EISDIR is the error 21 looked for in the message.
    fault.emplace(WriteStep::Create, EISDIR);
    auto saved = save_preset("New", default_opts());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().key, "img.err.io");
    ASSERT_EQ(saved.error().args.size(), 1U);
    EXPECT_NE(saved.error().args[0].find("(os error 21)"), std::string::npos)
        << saved.error().args[0];
    // Removing an unknown id still writes the file, which is why it runs into the same fault.
    auto removed = remove_preset("anything");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().key, "img.err.io");
    EXPECT_EQ(read(store()), before);
    fault.reset();

    // A full disk is "img.err.disk_full", as everywhere else, whichever step meets it; the
    // half-written temporary file goes and the store stays as it was.
    for (const WriteStep step : {WriteStep::Create, WriteStep::Write, WriteStep::Sync}) {
        // The fault ends with each round. The Create step failed with "img.err.io" above and gives
        // the disk-full error here, so the system's error code decides, not the step.
        testkit::ScopedWriteFault full(step, ENOSPC);
        auto on_full_disk = save_preset("New", default_opts());
        ASSERT_FALSE(on_full_disk.has_value());
        EXPECT_EQ(on_full_disk.error().wire(), "img.err.disk_full");
        EXPECT_EQ(read(store()), before);
        EXPECT_TRUE(testkit::temp_names_in(data_).empty());
    }

    // A data folder that cannot exist (a file stands in its path) is a path that is not found,
    // by the one file-error rule: nothing is listed and nothing can be saved.
    write(dir_ / "file", "x");
    ::setenv("APP_DATA_DIR", (dir_ / "file" / "data").c_str(), 1);
    // These four are the built-ins, which do not depend on the data folder.
    EXPECT_EQ(list_presets().size(), 4U);
    auto blocked = save_preset("New", default_opts());
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().wire(), "img.err.not_found");
}

TEST_F(PresetStore, UnusableElementsAreKeptInPlaceButNotListed) {
    Opts bad = default_opts();
    bad.out.quality = 0;
    std::string bad_opts = dump_pretty(opts_to_ordered_json(bad));
    std::string good_opts = dump_pretty(opts_to_ordered_json(default_opts()));
    // Five elements: u1 with an extra member, u2 without options, u3 with an invalid quality, u4
    // as an array in the order id, name, opts, and a bare string. Only u1 and u4 are usable, so
    // the list has 4 + 2 = 6 entries.
    write(store(),
          "[\n"
          "{\"id\": \"u1\", \"name\": \"A\", \"opts\": " +
              good_opts +
              ", \"extra\": 1},\n"
              "{\"id\": \"u2\", \"name\": \"no opts\"},\n"
              "{\"id\": \"u3\", \"name\": \"bad\", \"opts\": " +
              bad_opts +
              "},\n"
              "[\"u4\", \"B\", " +
              good_opts +
              "],\n"
              "\"just text\"\n"
              "]");
    auto users = load_user_presets();
    ASSERT_TRUE(users.has_value());
    ASSERT_EQ(users->size(), 2U);
    EXPECT_EQ((*users)[1].id, "u4");
    EXPECT_EQ(list_presets().size(), 6U);

    ASSERT_TRUE(save_preset("C", default_opts()).has_value());
    auto after = parse_json(read(store()), "test");
    ASSERT_TRUE(after.has_value());
    // All five old elements are still there, and the new one comes last.
    ASSERT_EQ(after->size(), 6U);
    const Json& e = *after;
    // The extra member of u1 is gone, because a usable element is written again from what was
    // read. The unusable ones keep their content and their place.
    EXPECT_EQ(e[0], (Json{{"id", "u1"}, {"name", "A"}, {"opts", opts_to_json(default_opts())}}));
    EXPECT_EQ(e[1], (Json{{"id", "u2"}, {"name", "no opts"}}));
    EXPECT_EQ(e[2]["opts"]["out"]["quality"], 0);
    EXPECT_EQ(e[3]["id"], "u4");  // Readable elements take the written object form.
    EXPECT_EQ(e[4], "just text");
    EXPECT_EQ(e[5]["name"], "C");

    // Removal also keeps them, and removes only usable presets.
    ASSERT_TRUE(remove_preset("u3").has_value());
    ASSERT_TRUE(remove_preset("u1").has_value());
    after = parse_json(read(store()), "test");
    ASSERT_EQ(after->size(), 5U);
    EXPECT_EQ((*after)[0]["id"], "u2");
    EXPECT_EQ((*after)[1]["id"], "u3");
}

TEST_F(PresetStore, RemovalAndIds) {
    std::string good_opts = dump_pretty(opts_to_ordered_json(default_opts()));
    // Two elements share one id: a lookup takes the first, while a removal takes both.
    write(store(), "[{\"id\": \"u5\", \"name\": \"A\", \"opts\": " + good_opts +
                       "}, {\"id\": \"u5\", \"name\": \"B\", \"opts\": " + good_opts + "}]");
    EXPECT_EQ(find_preset("u5")->name, "A");
    // Removing a built-in's id reports success and leaves the stored presets alone.
    ASSERT_TRUE(remove_preset("woo").has_value());
    EXPECT_EQ(load_user_presets()->size(), 2U);
    ASSERT_TRUE(remove_preset("u5").has_value());
    EXPECT_EQ(read(store()), "[]");

    // Saves in quick succession never share an id.
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        auto id = save_preset("p" + std::to_string(i), default_opts());
        ASSERT_TRUE(id.has_value());
        ids.insert(*id);
    }
    EXPECT_EQ(ids.size(), 20U);

    std::filesystem::remove(store());
    // With no file and an unknown id the removal still succeeds, and it writes an empty array.
    ASSERT_TRUE(remove_preset("nothing").has_value());
    EXPECT_EQ(read(store()), "[]");
}

TEST_F(PresetStore, ConcurrentSavesLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The results are ignored in the threads; the counts after the joins show whether a save
        // was lost. Four threads with five rounds of two saves make 40 presets, and a save working
        // from an outdated copy of the file would lower that number.
        threads.emplace_back([t] {
            for (int i = 0; i < 5; ++i) {
                (void)save_preset("t" + std::to_string(t) + "-" + std::to_string(i),
                                  default_opts());
                (void)save_new_preset("same", default_opts());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    auto users = load_user_presets();
    ASSERT_TRUE(users.has_value());
    EXPECT_EQ(users->size(), 40U);
    std::set<std::string> names, ids;
    for (const auto& p : *users) {
        names.insert(p.name);
        ids.insert(p.id);
    }
    EXPECT_EQ(names.size(), 40U);
    EXPECT_EQ(ids.size(), 40U);
    // "same" is saved 20 times: the first keeps the plain name and the others take (2) to (20).
    // The last number is reached only if each save saw all the earlier ones.
    EXPECT_TRUE(names.contains("same (20)"));
}

TEST_F(PresetStore, NewPresetNamesAvoidEveryExistingOne) {
    struct Case {
        std::string base;
        std::string stored;
    };
    ASSERT_TRUE(save_preset("Taken", default_opts()).has_value());
    ASSERT_TRUE(save_preset("Taken (2)", default_opts()).has_value());
    const std::string long80(80, 'L');
    ASSERT_TRUE(save_preset(long80, default_opts()).has_value());
    // The rows run in order and each leaves its preset behind, so the second "taken" gets (4)
    // after the first got (3). "woo" is avoided because it is a built-in's id, and the given
    // spelling is kept. An 80-character name is shortened to 76 so that the four characters of "
    // (2)" still fit the limit.
    const Case cases[] = {
        {"banner web 1920", "banner web 1920 (2)"},
        {"woo", "woo (2)"},
        {"Free", "Free"},
        {"taken", "taken (3)"},
        {"taken", "taken (4)"},
        {long80, std::string(76, 'L') + " (2)"},
        {long80, std::string(76, 'L') + " (3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto saved = save_new_preset(c.base, default_opts());
        ASSERT_TRUE(saved.has_value()) << saved.error().wire();
        EXPECT_EQ(saved->name, c.stored);
        // Finding the preset by its new name shows that no built-in or earlier preset answers to
        // that name first.
        auto found = find_preset(c.stored);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->name, c.stored);
    }
    // Nothing was updated: every save added one preset.
    EXPECT_EQ(load_user_presets()->size(), 3U + std::size(cases));
}

}  // namespace
}  // namespace mirvo::opts
