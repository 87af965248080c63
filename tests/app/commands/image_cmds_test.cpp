// The image-list commands through the dispatcher, with the argument objects the page sends.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/batch/inputs.h"
#include "base/text.h"
#include "batch_fixture.h"

namespace mirvo::commands::test {
namespace {

using ImageCmds = ListTest;

// The expected order goes down into 2024/Trip before it reaches b.png, and through 2024 before
// c.webp, so the three images get ids 1, 2 and 3 in that order. "rel" counts from the folder that
// was passed in, Photos, not from the test folder above it. notes.txt is no image and shows up
// just in the "other" count.
TEST_F(ImageCmds, AddGivesIdsInWalkOrderWithNameRelPathAndSize) {
    put("Photos/2024/Trip/a.jpg", "aaaa");
    put("Photos/2024/b.png", "bb");
    put("Photos/notes.txt");
    put("Photos/c.webp", "c");
    const Json first = add({dir_ / "Photos"});
    ASSERT_EQ(first["items"].size(), 3u) << first;
    EXPECT_EQ(ids_of(first), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(first["other"], 1);
    const Json& a = first["items"][0];
    EXPECT_EQ(a["name"], "a.jpg");
    EXPECT_EQ(a["rel"], "2024/Trip/a.jpg");
    EXPECT_EQ(a["path"], (dir_ / "Photos/2024/Trip/a.jpg").native());
    EXPECT_EQ(a["size"], 4);
    EXPECT_EQ(first["items"][1]["rel"], "2024/b.png");
    EXPECT_EQ(first["items"][2]["rel"], "c.webp");
    auto item = batch::image_list().find(1);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->root, dir_ / "Photos");

    // The same folder again: nothing new, the other files counted again.
    const Json again = add({dir_ / "Photos"});
    // Images that are already listed are dropped without being counted: "other" is 1 for
    // notes.txt, not 4.
    EXPECT_EQ(again, (Json{{"items", Json::array()}, {"other", 1}}));

    // A file added by itself has its own folder as root and its name as "rel".
    put("Photos/2024/Trip/d.jpg", "d");
    const Json direct = add({dir_ / "Photos/2024/Trip/d.jpg"});
    ASSERT_EQ(direct["items"].size(), 1u);
    // The repeated folder above used up no ids, so the next new file gets 4.
    EXPECT_EQ(direct["items"][0]["id"], 4);
    EXPECT_EQ(direct["items"][0]["rel"], "d.jpg");
    EXPECT_EQ(batch::image_list().find(4)->root, dir_ / "Photos/2024/Trip");

    // An empty list of paths is a valid call and still answers with both keys.
    EXPECT_EQ(add({}), (Json{{"items", Json::array()}, {"other", 0}}));
}

TEST_F(ImageCmds, PathsAreTheSameOnlyWhenTheyAreExactlyTheSame) {
    // Linux names are case-sensitive: A.JPG and a.jpg are two photos.
    const fs::path upper = put("in/A.JPG");
    const fs::path lower = put("in/a.jpg");
    struct Case {
        const char* what;
        std::vector<fs::path> paths;
        std::size_t added;
    };
    // The cases share one list and build on each other, so their order matters. The first one
    // leaves a.jpg in the list, which is why adding the whole folder later brings in one image,
    // A.JPG, and not two.
    const Case cases[] = {
        {"one path twice in one call", {lower, lower}, 1},
        {"the same path in a second call", {lower}, 0},
        {"spelled with . and ..", {dir_ / "in/./x/../a.jpg"}, 0},
        {"the folder holding both", {dir_ / "in"}, 1},
        {"a name differing in case only, directly", {dir_ / "in/a.JPG"}, 0},  // no such file
    };
    for (const auto& c : cases)
        EXPECT_EQ(add(c.paths)["items"].size(), c.added) << c.what;
    // The list keeps the order of adding: a.jpg came in with the first case and A.JPG with the
    // folder. Sorted by bytes they would be the other way round.
    EXPECT_EQ(list_paths(), (std::vector<std::string>{lower.native(), upper.native()}));
}

// Five subfolders hold one image each, and the walk may enter only "keep" while the setting names
// "web". The two Vietnamese names are left out whatever the setting says.
TEST_F(ImageCmds, AddSkipsTheOutputSubfolderOfTheSettingsInEveryMode) {
    for (const char* sub : {"web", "WEB", "anh-da-xu-ly", "Anh-Goc-Sao-Luu", "keep"})
        put(std::string("in/") + sub + "/x.jpg");
    for (const char* mode : {"sub", "folder", "overwrite"}) {
        // Without the reset the image found in the previous round would count as already listed
        // and the reply would hold no items.
        batch::image_list().reset_for_testing();
        // The setting has blanks around the name and a capital letter, yet it has to match both
        // "web" and "WEB": the name is trimmed and compared without regard to case.
        const Json patch = {
            {"app", {{"dest", {{"mode", mode}, {"sub", " Web "}, {"folder", "/elsewhere"}}}}}};
        ASSERT_TRUE(bench_.call("settings_set", Json{{"patch", patch}}).ok);
        const Json got = add({dir_ / "in"});
        ASSERT_EQ(got["items"].size(), 1u) << mode << " " << got;
        EXPECT_EQ(got["items"][0]["rel"], "keep/x.jpg") << mode;
    }
    // Any other shape of app.dest counts as the default name: "web" is entered again.
    for (const Json& dest : {Json(nullptr), Json("web"), Json{{"sub", 5}}, Json::object()}) {
        batch::image_list().reset_for_testing();
        ASSERT_TRUE(bench_.call("settings_set", Json{{"patch", {{"app", {{"dest", dest}}}}}}).ok);
        // Three of the five folders are entered now: web, WEB and keep.
        EXPECT_EQ(add({dir_ / "in"})["items"].size(), 3u) << dest;
    }
}

// A lone E9 byte is not valid UTF-8. The reply carries U+FFFD (bytes EF BF BD) in its place, since
// JSON text must be valid, while the list keeps the raw path, which is the one that still names
// the file on disk.
TEST_F(ImageCmds, NamesThatAreNotTextAreSentWithReplacementsAndKeptExact) {
    const fs::path odd = put("in/caf\xE9.jpg");
    const Json got = add({dir_ / "in"});
    ASSERT_EQ(got["items"].size(), 1u);
    EXPECT_EQ(got["items"][0]["name"], "caf\xEF\xBF\xBD.jpg");
    EXPECT_EQ(got["items"][0]["rel"], "caf\xEF\xBF\xBD.jpg");
    EXPECT_EQ(got["items"][0]["path"], path_to_utf8(odd));
    EXPECT_EQ(batch::image_list().find(1)->path, odd);
}

TEST_F(ImageCmds, RemovedAndClearedImagesComeBackWithNewIds) {
    const fs::path a = put("in/a.jpg");
    const fs::path b = put("in/b.jpg");
    ASSERT_EQ(ids_of(add({a, b})), (std::vector<std::uint32_t>{1, 2}));
    // An output is planted for id 1 so that the test can see it outlive the removal of its image
    // and then go away with img_clear.
    batch::image_list().with([](batch::ImageListState& l) { l.output_paths[1] = "/out/a.webp"; });

    struct Case {
        Json ids;
        std::vector<std::string> left;
    };
    // The cases run on the same list in this order. An empty array and ids that are not listed
    // change nothing and are no error; an id given twice removes its image once and is no error
    // either.
    const Case cases[] = {
        {Json::array(), {a.native(), b.native()}},
        {Json{7, 4294967295u}, {a.native(), b.native()}},
        {Json{1, 1}, {b.native()}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(bench_.call("img_remove", Json{{"ids", c.ids}})), "null") << c.ids;
        EXPECT_EQ(list_paths(), c.left) << c.ids;
    }
    // The removed file is added again with a new id; its output stays known.
    EXPECT_EQ(ids_of(add({a})), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(batch::image_list().with([](auto& l) { return l.output_paths.size(); }), 1u);

    // The planted entry lets the check after img_clear tell an emptied cache from one that was not
    // filled.
    source_cache().put(CachedSource{3, 0, nullptr});
    EXPECT_EQ(text_of(bench_.call("img_clear")), "null");
    EXPECT_TRUE(list_paths().empty());
    EXPECT_TRUE(batch::image_list().with([](auto& l) { return l.output_paths.empty(); }));
    EXPECT_FALSE(source_cache().get());
    // Clearing does not restart the numbering: the last id was 3, so the two files become 4 and 5.
    // An id held from before the clear cannot come to mean another image.
    EXPECT_EQ(ids_of(add({a, b})), (std::vector<std::uint32_t>{4, 5}));
}

TEST_F(ImageCmds, ListChangesWaitForTheRunningBatchButArgumentsAreCheckedFirst) {
    const fs::path a = put("in/a.jpg", "block");
    // size() counts the keys of the reply object here, "items" and "other", not the images added.
    ASSERT_EQ(add({a}).size(), 2u);
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "1");
    // The busy answers below depend on the run still going, so this has to hold before the table
    // starts.
    ASSERT_TRUE(is_batch_running());

    const fs::path b = put("in/b.jpg");
    struct Case {
        const char* name;
        Json args;
        std::string want;
    };
    // Well-formed calls are refused as busy, malformed ones with the argument error, although the
    // same run is going on. -1 and 4294967296 lie just outside the two ends of the id range, and
    // the element number in the text counts from 0.
    const Case cases[] = {
        {"img_add", Json{{"paths", Json{b.native()}}}, "!img.err.busy"},
        {"img_remove", Json{{"ids", Json{1}}}, "!img.err.busy"},
        {"img_clear", Json::object(), "!img.err.busy"},
        {"img_remove", Json{{"ids", Json{1, "2"}}},
         "!invalid args `ids` for command `img_remove`: element 1: found a string, wanted an "
         "image id (a whole number from 0 to 4294967295)"},
        {"img_remove", Json{{"ids", Json{-1}}},
         "!invalid args `ids` for command `img_remove`: element 0: found an integer -1, wanted "
         "an image id (a whole number from 0 to 4294967295)"},
        {"img_remove", Json{{"ids", Json{4294967296u}}},
         "!invalid args `ids` for command `img_remove`: element 0: found an integer 4294967296, "
         "wanted an image id (a whole number from 0 to 4294967295)"},
        {"img_add", Json{{"paths", "x"}},
         "!invalid args `paths` for command `img_add`: found a string, wanted an array of "
         "strings"},
        {"img_add", Json::object(), "!command img_add missing required key paths"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(bench_.call(c.name, c.args)), c.want) << c.name << " " << c.args;
    // No refused call left a trace: a.jpg is still listed and b.jpg was not added.
    EXPECT_EQ(list_paths(), (std::vector<std::string>{a.native()}));

    EXPECT_EQ(text_of(bench_.call("img_stop")), "null");
    wait_done();
    // The very call that was refused as busy goes through once the run is over.
    EXPECT_EQ(text_of(bench_.call("img_remove", Json{{"ids", Json{1}}})), "null");
    EXPECT_TRUE(list_paths().empty());
}

TEST_F(ImageCmds, PickOpensTheDialogOfItsKind) {
    using Choice = PickDialog::Choice;
    const std::vector<std::string> images(batch::kImageExtensions.begin(),
                                          batch::kImageExtensions.end());
    const std::vector<std::string> logos = {"png", "webp", "jpg", "jpeg"};
    struct Case {
        const char* kind;
        Choice choice;
        const char* filter;  // null: no filter
        const std::vector<std::string>* extensions;
    };
    // Kinds are matched exactly, case included. Whatever is not "logo", "folder" or "dest" opens
    // the image dialog, so "Logo" with a capital gets the image filter and several files, not the
    // logo filter and one file.
    const Case cases[] = {
        {"images", Choice::Files, "img.pick.images", &images},
        {"Logo", Choice::Files, "img.pick.images", &images},
        {"IMAGES", Choice::Files, "img.pick.images", &images},
        {"", Choice::Files, "img.pick.images", &images},
        {"logo", Choice::File, "img.pick.logo", &logos},
        {"folder", Choice::Folders, nullptr, nullptr},
        {"dest", Choice::Folder, nullptr, nullptr},
    };
    for (const char* lang : {"vi", "en"}) {
        set_lang(lang);
        for (const auto& c : cases) {
            // The host keeps the dialogs of earlier calls, so the test compares with the count
            // before this one.
            const std::size_t before = bench_.host.picks().size();
            // No answer has been prepared yet, so the fake returns no paths and the reply is an
            // empty array.
            EXPECT_EQ(text_of(bench_.call("img_pick", Json{{"kind", c.kind}})), "[]");
            ASSERT_EQ(bench_.host.picks().size(), before + 1);
            const PickDialog d = bench_.host.picks().back();
            EXPECT_EQ(d.choice, c.choice) << c.kind;
            EXPECT_EQ(d.window, "main");
            // This must stop the test on a mismatch, because the filter is dereferenced just
            // below.
            ASSERT_EQ(d.filter.has_value(), c.filter != nullptr) << c.kind;
            if (c.filter) {
                EXPECT_EQ(d.filter->name, t(c.filter)) << c.kind << " " << lang;
                EXPECT_EQ(d.filter->extensions, *c.extensions) << c.kind;
            }
        }
    }
    // The filter names as the dictionaries give them.
    set_lang("en");
    // The loop compares the filter name with t() itself, which would hold for any dictionary text;
    // these lines pin the actual words in both languages.
    EXPECT_EQ(t(kImgPickImages), "Images");
    EXPECT_EQ(t(kImgPickLogo), "Logo (PNG, WebP, JPG)");
    set_lang("vi");
    EXPECT_EQ(t(kImgPickImages), "\xE1\xBA\xA2nh");
    EXPECT_EQ(t(kImgPickLogo), "Logo (PNG, WebP, JPG)");

    bench_.host.set_pick_answer({"/p/a.jpg", "/p/b b.png", "/p/\xC3\xA1.webp"});
    EXPECT_EQ(text_of(bench_.call("img_pick", Json{{"kind", "images"}})),
              "[\"/p/a.jpg\",\"/p/b b.png\",\"/p/\xC3\xA1.webp\"]");
    // One path that is not valid UTF-8 rejects the whole reply, the good path included. img_add
    // differs: it sends such names with replacement characters.
    bench_.host.set_pick_answer({"/p/a.jpg", "/p/caf\xE9.jpg"});
    EXPECT_EQ(text_of(bench_.call("img_pick", Json{{"kind", "images"}})),
              "!path contains invalid UTF-8 characters");
    const std::size_t shown = bench_.host.picks().size();
    // A call that comes from no window is refused before a dialog opens, which the unchanged count
    // below shows.
    EXPECT_EQ(text_of(bench_.call("img_pick", Json{{"kind", "images"}}, "")),
              "!command img_pick: the calling web view is not the web view of a window");
    EXPECT_EQ(bench_.host.picks().size(), shown);
    EXPECT_EQ(text_of(bench_.call("img_pick", Json{{"kind", 5}})),
              "!invalid args `kind` for command `img_pick`: found an integer 5, wanted a string");
}

TEST_F(ImageCmds, RevealShowsTheOutputOfTheIdOrOfTheSmallestId) {
    // With no outputs known, a null id has nothing to fall back on.
    EXPECT_EQ(text_of(bench_.call("img_reveal", Json{{"id", nullptr}})), "!img.err.not_found");
    // The image list itself stays empty: reveal looks at the known outputs alone. The larger id is
    // stored first, so picking the first one stored would give the wrong file. The quotes, blanks
    // and dollar sign must reach the shell unchanged.
    batch::image_list().with([](batch::ImageListState& l) {
        l.output_paths[5] = "/out/five.webp";
        l.output_paths[3] = "/out/\"three\" $(x).webp";
    });
    struct Case {
        Json args;
        std::string want;
        std::string shown;  // empty: nothing shown
    };
    // A null id and a missing one both mean the smallest id with an output, here 3. An id that is
    // given must match exactly: 4 lies between 3 and 5 and still finds nothing.
    const Case cases[] = {
        {Json{{"id", nullptr}}, "null", "reveal_file /out/\"three\" $(x).webp"},
        {Json::object(), "null", "reveal_file /out/\"three\" $(x).webp"},
        {Json{{"id", 5}}, "null", "reveal_file /out/five.webp"},
        {Json{{"id", 4}}, "!img.err.not_found", ""},
        {Json{{"id", 1.5}},
         "!invalid args `id` for command `img_reveal`: found a number with a fraction 1.5, wanted "
         "null or an "
         "image id (a whole number from 0 to 4294967295)",
         ""},
    };
    for (const auto& c : cases) {
        const std::size_t before = bench_.host.calls().size();
        EXPECT_EQ(text_of(bench_.call("img_reveal", c.args)), c.want) << c.args;
        const auto calls = bench_.host.calls();
        if (c.shown.empty()) {
            EXPECT_EQ(calls.size(), before) << c.args;
        } else {
            ASSERT_EQ(calls.size(), before + 1) << c.args;
            EXPECT_EQ(calls.back(), c.shown);
        }
    }
    // Id 5 has an output, so this rejection can come from nowhere but the host: its error becomes
    // the reply.
    bench_.host.set_reveal_error(Error{std::string(kImgErrNotFound), {}});
    EXPECT_EQ(text_of(bench_.call("img_reveal", Json{{"id", 5}})), "!img.err.not_found");
    bench_.host.set_reveal_error(std::nullopt);

    // img_clear forgets the outputs too, so the id that worked above is now unknown.
    EXPECT_EQ(text_of(bench_.call("img_clear")), "null");
    EXPECT_EQ(text_of(bench_.call("img_reveal", Json{{"id", 5}})), "!img.err.not_found");
}

}  // namespace
}  // namespace mirvo::commands::test
