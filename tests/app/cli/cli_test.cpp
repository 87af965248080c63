/*
 * Drives the command-line mode with fake seams instead of real presets and a real batch driver, so
 * the tests can check parsing, path handling, wording and exit codes without decoding a picture. A
 * run expands folder names in its arguments, passes them to run_cli_mode and collects the lines it
 * emits; the fake driver stores the job it receives and plays back results and a summary the test
 * has set beforehand. The language and APP_DATA_DIR are process-wide state, which is why tests set
 * them first and put Vietnamese back at the end. The later tests call the printing, translation
 * and mode-choice functions directly, without the fixture.
 */
#include "app/cli/cli.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/opts/presets.h"
#include "base/i18n.h"
#include "support/fixtures.h"

namespace mirvo::cli {
namespace {
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// A command-line run over fake seams: the presets are a fixed list, the driver records the
// job it gets and answers with scripted results.
class CliTest : public ::testing::Test {
protected:
    // b.jpg is created before a.png, so a job listing a.png first shows the order of the walk, not
    // of creation. The text files must never become items.
    void SetUp() override {
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "in/sub");
        fs::create_directories(root_ / "empty/anh-da-xu-ly");
        std::ofstream(root_ / "in/b.jpg") << "b";
        std::ofstream(root_ / "in/a.png") << "a";
        std::ofstream(root_ / "in/sub/c.webp") << "c";
        std::ofstream(root_ / "in/notes.txt") << "n";
        std::ofstream(root_ / "empty/readme.txt") << "r";
        // An image that must not be found: the tests expect "No images" for $EMPTY, so the walk
        // has to leave out a folder of this name even when the output goes elsewhere.
        std::ofstream(root_ / "empty/anh-da-xu-ly/old.jpg") << "o";
        ::setenv("APP_DATA_DIR", (root_ / "data").c_str(), 1);
        // The run takes its language from this file, so without it the English lines expected by
        // most tests would come out in Vietnamese.
        write_settings(R"({"lang":"en"})");

        // The second entry has a quote in its name to exercise JSON escaping, and the third has no
        // name or "builtin" key to show what listing prints for absent values.
        seams_.list_presets = [] {
            return std::vector<Json>{
                Json{{"builtin", true}, {"id", "woo"}, {"name", "Ảnh sản phẩm"}, {"nameEn", "x"}},
                Json{{"builtin", false}, {"id", "u1"}, {"name", "Mine \"q\""}},
                Json{{"id", "u2"}},
            };
        };
        // Knows one name, so any other text that reaches the lookup ends in the "No preset" error.
        seams_.find_preset = [](std::string_view text) -> std::optional<opts::Opts> {
            if (text == "woo")
                return opts::default_opts();
            return std::nullopt;
        };
        // Fails on purpose with version 7: that number in the error line proves the argument was
        // taken as a file and not as a preset name, and the recorded path shows which file was
        // asked for.
        seams_.read_preset_file = [this](const fs::path& p) -> Result<opts::Opts> {
            read_paths_.push_back(p);
            return fail("img.err.preset_version", "7");
        };
        // Counts the call and keeps the job before deciding the answer, so a refused run still
        // leaves its job for inspection. All scripted results go out in a single progress call.
        seams_.run_batch =
            [this](const batch::BatchJob& job,
                   const batch::ProgressFn& progress) -> Result<batch::BatchSummary> {
            ++runs_;
            job_ = job;
            if (driver_error_)
                return fail(*driver_error_);
            // With no scripted results the progress callback is never called, which leaves the
            // summary as the driver's whole answer.
            if (!results_.empty())
                progress(std::vector<batch::ItemResult>(results_), summary_);
            return summary_;
        };
    }
    void TearDown() override {
        ::unsetenv("APP_DATA_DIR");
        set_lang("vi");
    }

    // Replaces the whole file. The view carries its length, so a NUL byte inside the text reaches
    // the file too.
    void write_settings(std::string_view text) {
        std::ofstream(root_ / "data/settings.json", std::ios::binary) << text;
    }

    // Replaces $IN, $OUT, $EMPTY and $ROOT by the test's folders.
    std::string expand(std::string s) const {
        // No name here is the start of another, so the order of replacement does not matter.
        // Native paths keep their bytes unchanged.
        const std::pair<const char*, fs::path> vars[] = {{"$IN", root_ / "in"},
                                                         {"$OUT", root_ / "out"},
                                                         {"$EMPTY", root_ / "empty"},
                                                         {"$ROOT", root_}};
        for (const auto& [name, value] : vars) {
            // The search restarts from the beginning after each replacement, so it ends only
            // because a folder's path does not contain the variable's own name.
            for (auto at = s.find(name); at != std::string::npos; at = s.find(name)) {
                s.replace(at, std::string_view(name).size(), value.native());
            }
        }
        return s;
    }

    // Only the printed lines are reset here. The run count, the last job and the recorded preset
    // paths carry over between runs in one test, so a check on them covers everything run so far.
    int run(std::vector<std::string> args) {
        lines_.clear();
        for (auto& a : args)
            a = expand(a);
        return run_cli_mode(
            args, [this](std::string_view line) { lines_.emplace_back(line); }, seams_);
    }

    // Must be declared before root_, which is initialised from it; members are built in order of
    // declaration.
    testkit::TempDir scratch_;
    const fs::path root_ = scratch_.path();
    CliSeams seams_;
    Lines lines_;
    // Staying at zero proves that a run was turned down before it reached the driver.
    int runs_ = 0;
    batch::BatchJob job_;
    // When set, the driver refuses the job and neither results_ nor summary_ is used.
    std::optional<Error> driver_error_;
    std::vector<batch::ItemResult> results_;
    // Fields are, in order: total, done, failed, bytes in, bytes out, milliseconds, stopped. The
    // failed count set here goes with the exit code the tests expect: 1 gives kExitFailedImages, 0
    // gives kExitDone.
    batch::BatchSummary summary_;
    std::vector<fs::path> read_paths_;
};

// The table pins the order of the checks as well as their wording. "--threads 99" without a preset
// reports the missing preset, so the range is checked after the required arguments; "-x" before a
// bare "--in" reports "-x", so arguments are read from left to right.
TEST_F(CliTest, ArgumentsAndChecksGiveOneErrorLineAndExitOne) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<std::string> ok = {"--preset", "woo", "--in", "$IN", "--out", "$OUT"};
    // Appends to a complete command line, so the added arguments are the only possible cause of
    // the error.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = ok;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // 33 is the first thread count above the accepted range, and 18446744073709551616 is 2 to the
    // 64th, one more than a 64-bit unsigned number holds, so it must be rejected and not wrap
    // round to 0. A bare ".mirvoimage" is looked up as a preset name, while "p.MirvoImage" goes to
    // the file reader.
    const Case cases[] = {
        {{"--preset", "woo", "--in", "$IN", "--out"},
         "ERROR: Missing or invalid value after --out"},
        {{"--preset"}, "ERROR: Missing or invalid value after --preset"},
        {{"--out", "$OUT", "--preset", "woo", "--in"},
         "ERROR: Missing or invalid value after --in"},
        {{"--preset", "woo", "--threads"}, "ERROR: Missing or invalid value after --threads"},
        {{"--in", "$IN", "--out", "$OUT"}, "ERROR: Missing argument --preset"},
        {{"--preset", "woo", "--out", "$OUT"}, "ERROR: Missing argument --in"},
        {{"--preset", "woo", "--in", "$IN"}, "ERROR: Missing argument --out"},
        {{"--in", "$IN", "--threads", "99", "--out", "$OUT"}, "ERROR: Missing argument --preset"},
        {with({"--hidden"}), "ERROR: Unknown argument \"--hidden\""},
        {{"--preset", "woo", "-x", "--in"}, "ERROR: Unknown argument \"-x\""},
        {with({"--threads", "33"}), "ERROR: Missing or invalid value after --threads"},
        {with({"--threads", "-1"}), "ERROR: Missing or invalid value after --threads"},
        {with({"--threads", "+"}), "ERROR: Missing or invalid value after --threads"},
        {with({"--threads", "8x"}), "ERROR: Missing or invalid value after --threads"},
        {with({"--threads", " 8"}), "ERROR: Missing or invalid value after --threads"},
        {with({"--threads", ""}), "ERROR: Missing or invalid value after --threads"},
        {with({"--threads", "++8"}), "ERROR: Missing or invalid value after --threads"},
        {with({"--threads", "18446744073709551616"}),
         "ERROR: Missing or invalid value after --threads"},
        // The thread count is checked before the preset is looked up.
        {{"--preset", "nosuch", "--in", "$IN", "--out", "$OUT", "--threads", "x"},
         "ERROR: Missing or invalid value after --threads"},
        {{"--preset", "nosuch", "--in", "$IN", "--out", "$OUT"},
         "ERROR: No preset \"nosuch\" (see --list-presets)"},
        {{"--preset", ".mirvoimage", "--in", "$IN", "--out", "$OUT"},
         "ERROR: No preset \".mirvoimage\" (see --list-presets)"},
        {{"--preset", "$ROOT/p.MirvoImage", "--in", "$IN", "--out", "$OUT"},
         "ERROR: Preset file version 7 is not supported by this app"},
        {{"--preset", "woo", "--in", "$ROOT/missing dir", "--out", "$OUT"},
         "ERROR: Not found: \"$ROOT/missing dir\""},
        {{"--preset", "woo", "--in", "", "--out", "$OUT"}, "ERROR: Not found: \"\""},
        {{"--preset", "woo", "--in", "a|b", "--out", "$OUT"}, "ERROR: Not found: \"a|b\""},
        {{"--preset", "woo", "--in", "{0}|{1}", "--out", "$OUT"}, "ERROR: Not found: \"{0}|{1}\""},
        // "--json" after "--in" is taken as the path.
        {{"--preset", "woo", "--out", "$OUT", "--in", "--json"}, "ERROR: Not found: \"--json\""},
        {{"--preset", "woo", "--in", "$IN", "--out", ""},
         "ERROR: File error: cannot make an empty path absolute"},
        {{"--preset", "woo", "--in", "$EMPTY", "--out", "$OUT"}, "ERROR: No images"},
        {{"--preset", "woo", "--in", "$IN/notes.txt", "--out", "$OUT"}, "ERROR: No images"},
    };
    for (const Case& c : cases) {
        // The brackets keep empty arguments and leading spaces visible in the failure trace.
        std::string joined;
        for (const auto& a : c.args)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        EXPECT_EQ(run(c.args), kExitError);
        // The expected line is expanded as well, since some messages quote the real folder.
        // Comparing the whole list also proves that nothing else was printed.
        EXPECT_EQ(lines_, (Lines{expand(c.line)}));
    }
    EXPECT_EQ(runs_, 0);
    // One entry for the whole table: ".mirvoimage" alone never reached the reader, and the
    // extension is matched whatever its case.
    EXPECT_EQ(read_paths_, (std::vector<fs::path>{root_ / "p.MirvoImage"}));
}

// "--help" counts even where it stands as the value of "--in", and an unknown argument beside it
// raises no error.
TEST_F(CliTest, HelpWinsOverEverythingAndListingIgnoresOtherArguments) {
    EXPECT_EQ(run({"--preset", "woo", "--in", "--help", "--bogus"}), kExitDone);
    // This counts calls to the line callback, not lines of text: the help arrives as one string
    // with line breaks inside it.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].rfind("mirvo-image --preset \"<preset name | .mirvoimage file>\"", 0), 0u);
    EXPECT_NE(lines_[0].find("\nmirvo-image --list-presets [--json]\nExit codes: 0"),
              std::string::npos);

    // "--threads" has no value here, which would be an error in a batch run. A preset without a
    // name still prints its own, empty line.
    EXPECT_EQ(run({"--list-presets", "--bogus", "--threads"}), kExitDone);
    EXPECT_EQ(lines_, (Lines{"Ảnh sản phẩm", "Mine \"q\"", ""}));

    EXPECT_EQ(run({"--json", "--list-presets"}), kExitDone);
    // JSON listing writes three fixed keys: "nameEn" is dropped, and a key the preset lacks
    // becomes null.
    EXPECT_EQ(lines_, (Lines{R"({"builtin":true,"id":"woo","name":"Ảnh sản phẩm"})",
                             R"({"builtin":false,"id":"u1","name":"Mine \"q\""})",
                             R"({"builtin":null,"id":"u2","name":null})"}));
    EXPECT_EQ(runs_, 0);
}

TEST_F(CliTest, LanguageComesFromSettingsAndFallsBackToVietnamese) {
    struct Case {
        std::optional<std::string> settings;  // none: no file
        const char* line;
    };
    // Anything but a readable JSON object with a known language gives Vietnamese: another code, a
    // number, an array, a cut object, a leading byte order mark or trailing text. The two NUL
    // cases pass their length because a plain C string would stop at the NUL: the object is 13
    // bytes, so 14 takes in the NUL and 16 the " x" after it.
    const Case cases[] = {
        {R"({"lang":"en","theme":"dark"})", "ERROR: Missing argument --preset"},
        {R"({"lang":"vi"})", "LỖI: Thiếu tham số --preset"},
        {R"({"lang":"fr"})", "LỖI: Thiếu tham số --preset"},
        {R"({"lang":5})", "LỖI: Thiếu tham số --preset"},
        {R"(["en"])", "LỖI: Thiếu tham số --preset"},
        {"{\"lang\":\"en\"", "LỖI: Thiếu tham số --preset"},
        {"\xEF\xBB\xBF{\"lang\":\"en\"}", "LỖI: Thiếu tham số --preset"},
        {R"({"lang":"en"} x)", "LỖI: Thiếu tham số --preset"},
        // A NUL byte is not JSON white space, wherever it stands.
        {std::string("{\"lang\":\"en\"}\0 x", 16), "LỖI: Thiếu tham số --preset"},
        {std::string("{\"lang\":\"en\"}\0", 14), "LỖI: Thiếu tham số --preset"},
        {std::nullopt, "LỖI: Thiếu tham số --preset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.value_or("(none)"));
        fs::remove(root_ / "data/settings.json");
        if (c.settings)
            write_settings(*c.settings);
        // Starts each case in English, so a Vietnamese line must come from this run's fallback and
        // not from the case before.
        set_lang("en");
        EXPECT_EQ(run({"--in", "x"}), kExitError);
        EXPECT_EQ(lines_, (Lines{c.line}));
    }
}

// The output folder already exists inside the input and holds an image, so a walk that entered it
// would add a fourth item.
TEST_F(CliTest, BuildsTheJobFromTheInputFolder) {
    fs::create_directories(root_ / "in/out");
    std::ofstream(root_ / "in/out/earlier.jpg") << "e";
    // The last "--threads" wins, a single plus sign is allowed, and "0032" is read as decimal 32,
    // the highest count accepted.
    EXPECT_EQ(run({"--threads", "+8", "--preset", "woo", "--in", "$IN", "--json", "--out",
                   "$IN/sub/../out/", "--threads", "0032"}),
              kExitDone);
    ASSERT_EQ(runs_, 1);
    EXPECT_EQ(job_.threads, 32u);
    // "$IN/sub/../out/" must arrive as "$IN/out", with the dots resolved and the trailing slash
    // gone.
    EXPECT_EQ(job_.dest, (batch::Dest{batch::DestMode::Folder, "", (root_ / "in/out").native()}));
    EXPECT_EQ(job_.opts, opts::default_opts());
    ASSERT_NE(job_.cancel, nullptr);
    // Read after the run has returned, so the flag has to be still alive then.
    EXPECT_FALSE(job_.cancel->load());
    // The output folder inside the input is not walked; ids follow the walk order.
    const std::vector<batch::ImageItem> want = {
        {root_ / "in/a.png", root_ / "in", 0},
        {root_ / "in/b.jpg", root_ / "in", 1},
        {root_ / "in/sub/c.webp", root_ / "in", 2},
    };
    EXPECT_EQ(job_.items, want);

    // A later "0" must replace the earlier 32. The run after it leaves the option out and gets 0
    // as well, so 0 is both a valid value and the default.
    EXPECT_EQ(run({"--threads", "32", "--preset", "woo", "--in", "$IN/b.jpg", "--out", "$OUT",
                   "--threads", "0"}),
              kExitDone);
    EXPECT_EQ(job_.threads, 0u);
    EXPECT_EQ(run({"--preset", "woo", "--in", "$IN/b.jpg", "--out", "$OUT"}), kExitDone);
    EXPECT_EQ(job_.threads, 0u);
    // For a single file, the item's base folder is the one that holds the file.
    EXPECT_EQ(job_.items, (std::vector<batch::ImageItem>{{root_ / "in/b.jpg", root_ / "in", 0}}));
}

TEST_F(CliTest, PathsThatAreNotUtf8AreUsedByTheirBytes) {
    // Linux names are bytes: a folder named in Latin-1 must still be found and written to.
    const std::string latin1 = "caf\xE9";
    // The byte E9 followed by a slash is not valid UTF-8, so turning the path into text and back
    // would lose the folder.
    fs::create_directories(root_ / latin1);
    std::ofstream(root_ / latin1 / "x.jpg") << "x";
    EXPECT_EQ(
        run({"--preset", "woo", "--in", "$ROOT/" + latin1, "--out", "$ROOT/" + latin1 + "/o"}),
        kExitDone);
    ASSERT_EQ(job_.items.size(), 1u);
    EXPECT_EQ(job_.items[0].path, root_ / latin1 / "x.jpg");
    EXPECT_EQ(job_.dest.folder, (root_ / latin1 / "o").native());

    // A missing one is named in the error line as valid text.
    EXPECT_EQ(run({"--preset", "woo", "--in", "$ROOT/no\xE9", "--out", "$OUT"}), kExitError);
    // Only the printed form changes: the stray byte E9 becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(lines_, (Lines{expand("ERROR: Not found: \"$ROOT/no\xEF\xBF\xBD\"")}));
}

// Builds a finished item whose size, quality and input bytes are fixed, so the expected lines
// differ only by id, output path and output size.
batch::ItemResult ok_result(std::uint32_t id, std::string out, std::uint64_t out_bytes) {
    batch::ItemResult r;
    r.id = id;
    r.ok = true;
    r.out = std::move(out);
    r.in_bytes = 5000;
    r.out_bytes = out_bytes;
    r.w = 1000;
    r.h = 800;
    r.quality = 82;
    return r;
}

// Leaves the other fields at their defaults, which the JSON tests then expect as "ok" false, an
// empty "out" and zeros.
batch::ItemResult failed_result(std::uint32_t id, Error err) {
    batch::ItemResult r;
    r.id = id;
    r.err = std::move(err);
    return r;
}

TEST_F(CliTest, PrintsEachImageAndTheSummaryAsText) {
    // The results come out of id order, as from parallel work: lines must follow the order of
    // arrival, and each id must pick its own source name. 1025 bytes is just over 1 KB and prints
    // as 2 KB, so sizes round up.
    results_ = {failed_result(1, {"img.err.too_big", {"70000", "10"}}),
                ok_result(0, "/o/a.webp", 1025), ok_result(2, "/o/c.webp", 2048)};
    // 1048576 bytes is exactly 1.00 MB, 1572864 is 1.50 MB, and 9400 ms prints as 9.4 s.
    summary_ = {3, 2, 1, 1048576, 1572864, 9400, false};
    EXPECT_EQ(run({"--preset", "woo", "--in", "$IN", "--out", "$OUT"}), kExitFailedImages);
    EXPECT_EQ(lines_, (Lines{
                          expand("FAILED $IN/b.jpg: Image too large (70000×10), limit is 250 "
                                 "megapixels"),
                          expand("OK   $IN/a.png -> /o/a.webp (1000x800, 2 KB)"),
                          expand("OK   $IN/sub/c.webp -> /o/c.webp (1000x800, 2 KB)"),
                          "Done 2/3 images, 1 failed: 1.00 MB -> 1.50 MB, 9.4 s",
                      }));

    write_settings(R"({"lang":"vi"})");
    results_ = {failed_result(0, {"img.err.cut", {}})};
    // Megabytes and seconds round to nearest, unlike the KB figure: 52428 / 1048576 is 0.04999 and
    // prints as 0.05, and 60 ms prints as 0.1.
    summary_ = {3, 2, 1, 0, 52428, 60, false};
    EXPECT_EQ(run({"--preset", "woo", "--in", "$IN", "--out", "$OUT"}), kExitFailedImages);
    // In Vietnamese, a failed image and a failed run begin with the same word; only the colon
    // straight after it marks the failed run.
    EXPECT_EQ(lines_, (Lines{expand("LỖI $IN/a.png: Ảnh bị cắt cụt (tải hoặc chép chưa xong)"),
                             "Xong 2/3 ảnh, 1 lỗi: 0.00 MB -> 0.05 MB, 0.1 giây"}));

    // No image line is printed this time, so the successful exit code comes from the summary
    // alone.
    results_.clear();
    summary_ = {3, 3, 0, 10, 10, 0, false};
    EXPECT_EQ(run({"--preset", "woo", "--in", "$IN", "--out", "$OUT"}), kExitDone);
}

// Keys come in alphabetical order, and a failed image carries the same keys as a finished one, so
// a reader can rely on every key being there.
TEST_F(CliTest, PrintsJsonLinesWithKeysInTheirOrder) {
    results_ = {ok_result(2, "/o/\"c\".webp", 3000),
                failed_result(0, {"img.err.io", {"Disk\tgone"}})};
    // Done and failed add up to 2 of 3; the summary must print the driver's numbers as they are
    // and not work them out from the results.
    summary_ = {3, 1, 1, 5000, 3000, 120, false};
    EXPECT_EQ(run({"--preset", "woo", "--json", "--in", "$IN", "--out", "$OUT"}),
              kExitFailedImages);
    // In the raw strings, \t and \" are two characters each: the JSON escapes themselves, not a
    // tab or a bare quote.
    EXPECT_EQ(lines_,
              (Lines{
                  expand(R"({"error":null,"height":800,"in":"$IN/sub/c.webp","inBytes":5000,)"
                         R"("ok":true,"out":"/o/\"c\".webp","outBytes":3000,"quality":82,)"
                         R"("width":1000})"),
                  expand(R"({"error":"File error: Disk\tgone","height":0,"in":"$IN/a.png",)"
                         R"("inBytes":0,"ok":false,"out":"","outBytes":0,"quality":0,"width":0})"),
                  R"({"summary":{"done":1,"failed":1,"inBytes":5000,"ms":120,"outBytes":3000,)"
                  R"("stopped":false,"total":3}})",
              }));
}

// A refusal means that no batch ran, so there is neither an image line nor a summary, and the exit
// code is kExitError, not the one for failed images.
TEST_F(CliTest, ADriverRefusalIsAnErrorLineEvenInJsonMode) {
    driver_error_ = Error{"img.err.field", {"logo"}};
    EXPECT_EQ(run({"--preset", "woo", "--json", "--in", "$IN", "--out", "$OUT"}), kExitError);
    EXPECT_EQ(lines_, (Lines{"ERROR: Invalid value in \"logo\""}));
}

TEST(CliPrintTest, PathsThatAreNotTextStillPrintAsValidUtf8) {
    // There is no fixture here to choose the language, so the test sets it and puts Vietnamese
    // back itself.
    set_lang("en");
    const std::vector<batch::ImageItem> items = {{"/in/caf\xE9.jpg", "/in", 0}};
    Lines lines;
    for (bool json : {false, true}) {
        // The context holds a pointer to the items, which must outlive it; a result's id finds its
        // source path there.
        PrintContext ctx{&items, json, [&](std::string_view l) { lines.emplace_back(l); }};
        print_cli_result(ctx, {failed_result(0, {"img.err.unsupported", {}})});
    }
    EXPECT_EQ(lines,
              (Lines{"FAILED /in/caf\xEF\xBF\xBD.jpg: Not an image, or an unsupported format",
                     R"({"error":"Not an image, or an unsupported format","height":0,)"
                     "\"in\":\"/in/caf\xEF\xBF\xBD.jpg\","
                     R"("inBytes":0,"ok":false,"out":"","outBytes":0,"quality":0,"width":0})"}));
    set_lang("vi");
}

TEST(CliPrintTest, ControlCharactersInNamesAndMessagesCannotForgeLines) {
    set_lang("en");
    // A name that fakes a finished image on a line of its own, and names with the other
    // control characters a terminal acts on.
    const std::vector<batch::ImageItem> items = {
        {"/in/a.jpg\nOK   /in/b.jpg -> /out/b.webp (10x10, 1 KB)", "/in", 0},
        {"/in/c\r\td\x1b[2Je\x7f\x01.png", "/in", 1},
    };
    // The result's id picks one of the two names above, and its own output path or error argument
    // can bring in further control characters.
    struct Case {
        batch::ItemResult result;
        bool json;
        std::string line;
    };
    // Text mode must escape the source name, the output path and the error's argument alike: a
    // line feed becomes \n, and bytes without a short form become \x1b, \x7f or \x01. The R"x( )x"
    // delimiter is needed because the name ends in a bracket followed by a quote, which would
    // close a plain raw string early.
    const std::vector<Case> cases = {
        {failed_result(0, {"img.err.unsupported", {}}), false,
         "FAILED /in/a.jpg\\nOK   /in/b.jpg -> /out/b.webp (10x10, 1 KB): Not an image, or an "
         "unsupported format"},
        {ok_result(1, "/out/c\r\td\x1b[2Je\x7f\x01.webp", 1024), false,
         "OK   /in/c\\r\\td\\x1b[2Je\\x7f\\x01.png -> "
         "/out/c\\r\\td\\x1b[2Je\\x7f\\x01.webp (1000x800, 1 KB)"},
        {failed_result(1, {"img.err.io", {"Disk\ngone\x1b[0m"}}), false,
         "FAILED /in/c\\r\\td\\x1b[2Je\\x7f\\x01.png: File error: Disk\\ngone\\x1b[0m"},
        // JSON lines already escape them their own way.
        {failed_result(0, {"img.err.io", {"Disk\ngone"}}), true,
         R"({"error":"File error: Disk\ngone","height":0,)"
         R"x("in":"/in/a.jpg\nOK   /in/b.jpg -> /out/b.webp (10x10, 1 KB)",)x"
         R"("inBytes":0,"ok":false,"out":"","outBytes":0,"quality":0,"width":0})"},
    };
    for (const auto& c : cases) {
        Lines lines;
        PrintContext ctx{&items, c.json, [&](std::string_view l) { lines.emplace_back(l); }};
        print_cli_result(ctx, {c.result});
        EXPECT_EQ(lines, Lines{c.line});
    }
    set_lang("vi");
}

// Error lines use the text escapes even when "--json" is given.
TEST_F(CliTest, ControlCharactersInArgumentsAndPresetNamesStayOnTheirLine) {
    EXPECT_EQ(run({"--preset", "woo", "--in", "$ROOT/no\nsuch", "--out", "$OUT"}), kExitError);
    EXPECT_EQ(lines_, Lines{expand("ERROR: Not found: \"$ROOT/no\\nsuch\"")});
    EXPECT_EQ(run({"--preset", "woo", "--json", "--in", "$IN", "--bogus\r\n"}), kExitError);
    EXPECT_EQ(lines_, Lines{"ERROR: Unknown argument \"--bogus\\r\\n\""});

    // Replaces the fixture's list for the remaining runs. The expected text and JSON lines both
    // show \n and \t, but the JSON one also has null for the two absent keys.
    seams_.list_presets = [] { return std::vector<Json>{Json{{"name", "Two\nlines\t"}}}; };
    EXPECT_EQ(run({"--list-presets"}), kExitDone);
    EXPECT_EQ(lines_, Lines{"Two\\nlines\\t"});
    EXPECT_EQ(run({"--list-presets", "--json"}), kExitDone);
    EXPECT_EQ(lines_, Lines{R"({"builtin":null,"id":null,"name":"Two\nlines\t"})"});
}

TEST(TranslateMessageTest, FillsNumberedPlaceholdersInOrder) {
    set_lang("en");
    struct Case {
        const char* message;
        const char* want;
    };
    // A message is a key and its arguments, split at "|". Without a bar, {0} stays as it is; with
    // a bar and nothing after it, {0} becomes empty. Arguments beyond the last placeholder stay
    // joined to it, so "10|20|extra" gives 10 and "20|extra". Too few arguments leave later
    // placeholders in view, an argument that looks like {0} is not filled again, and an unknown
    // key comes back without its arguments.
    const Case cases[] = {
        {"img.cli.need|--in", "Missing argument --in"},
        {"img.err.io", "File error: {0}"},
        {"img.err.io|", "File error: "},
        {"img.err.too_big|10|20|extra", "Image too large (10×20|extra), limit is 250 megapixels"},
        {"img.err.limit|50|61|800|600",
         "Cannot get under 50 KB: smallest is 61 KB at 800×600. Turn on \"Shrink further\" or "
         "reduce the size."},
        // An argument holding "|" comes out whole in the last placeholder.
        {"img.cli.no_in|a|b", "Not found: \"a|b\""},
        {"img.cli.no_in|{0}", "Not found: \"{0}\""},
        {"img.cli.sum|1|2", "Done 1/2 images, {2} failed: {3} MB -> {4} MB, {5} s"},
        {"no.such.key|1", "no.such.key"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translate_message(c.message), c.want) << c.message;
    set_lang("vi");
}

TEST(ModeChoiceTest, OnlyTheExactBatchOptionsSelectTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool cli;
    };
    // One batch option anywhere in the list is enough, even beside others that do not count. Case,
    // the two dashes and the separate value must match exactly, so "--preset=woo" does not select
    // the command line.
    const Case cases[] = {
        {{"--list-presets", "--hidden"}, true},
        {{"--hidden", "--preset", "x"}, true},
        {{"--in", "--help"}, true},
        {{"--hidden"}, false},
        {{"--page=presets"}, false},
        {{"--HELP"}, false},
        {{"-help"}, false},
        {{"/help"}, false},
        {{"--preset=woo"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        // The last case has no arguments, so the failure message must not read args[0] there.
        EXPECT_EQ(wants_cli_mode(c.args), c.cli) << (c.args.empty() ? "" : c.args[0]);
    }
}

}  // namespace
}  // namespace mirvo::cli
