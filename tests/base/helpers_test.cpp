/*
 * Tests error results and their wire form, JSON parsing and printing, Unicode text functions, the
 * mapping of system errors to message keys, and file reads and writes. Failures are mostly
 * compared by wire text, which is the key followed by its arguments, joined with '|'. The file
 * tests work in a testkit::TempDir, and some install a hook that atomic_write calls at its Create,
 * Write, Sync and Rename steps; a hook that returns 0 lets the write go on. That hook is set
 * through a free function and not through the file being written, so a test that sets it by hand
 * also has to clear it.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.h"
#include "base/json.h"
#include "base/msg_keys.h"
#include "base/result.h"
#include "base/text.h"
#include "scratch.h"
#include "support/fixtures.h"

namespace mirvo {
namespace {

// The odd value travels as the second argument, so a caller further up can tell which of several
// calls failed.
Result<int> half(int v) {
    if (v % 2 != 0)
        return fail(kImgErrIo, "odd", std::to_string(v));
    return v / 2;
}

Result<int> quarter(int v) {
    // The first use declares h and the second assigns to it, so the macro has to accept both
    // forms, twice in one scope. Either line returns from quarter at once when half fails.
    MI_ASSIGN_OR_RETURN(int h, half(v));
    MI_ASSIGN_OR_RETURN(h, half(h));
    return h;
}

TEST(ResultTest, PropagatesTheFirstErrorWithItsArguments) {
    EXPECT_EQ(*quarter(8), 2);
    auto r = quarter(6);
    ASSERT_FALSE(r.has_value());
    // 6 halves to 3, and 3 is then refused. The argument 3 rather than 6 shows that the error of
    // the second call came through unchanged.
    EXPECT_EQ(r.error().wire(), "img.err.io|odd|3");
    // An error without arguments has no trailing '|'.
    EXPECT_EQ((Error{"img.err.broken", {}}.wire()), "img.err.broken");
}

TEST(JsonTest, StrictParseRefusesBomAndDuplicateKeysWithPosition) {
    // The same name at two depths is no duplicate; only a repeat within one object is refused.
    EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})", "k").has_value());
    auto dup = parse_json_strict("{\"a\":1,\n\"a\":2}", "k");
    ASSERT_FALSE(dup.has_value());
    EXPECT_NE(dup.error().wire().find("duplicate key \"a\""), std::string::npos);
    EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}", "k").has_value());
    // With both options off, the text refused above is accepted, byte order mark included.
    EXPECT_TRUE(parse_json_strict("\xEF\xBB\xBF{}", "k", {false, false}).has_value());
    auto bad = parse_json_strict("{\n  \"a\": tru\n}", "k");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().wire().find("line 2"), std::string::npos) << bad.error().wire();
}

TEST(JsonTest, ParsersRefuseTextAfterANulByte) {
    // A file padded with NULs after a crash must not read as the value before them.
    const std::string text("{\"a\":1}\0 junk", 13);
    // The length 13 is 7 bytes of JSON, the NUL and 5 bytes of " junk". Built without a length,
    // the string would end at the NUL and the test would check nothing.
    EXPECT_FALSE(parse_json_strict(text, "k").has_value());
    EXPECT_FALSE(parse_json(text, "k").has_value());
    // In a raw literal the escape is six ordinary characters, so no NUL byte is in the input, and
    // the string value it stands for is allowed.
    EXPECT_TRUE(parse_json(R"({"a":"\u0000"})", "k").has_value());
}

TEST(JsonTest, Float32PrintsShortestAndWholeValuesKeepAFraction) {
    struct Case {
        float in;
        const char* text;
    };
    // The whole values 1 and 20 must keep ".0", and NaN, which JSON cannot express, becomes null.
    for (auto c : {Case{0.1f, "0.1"}, Case{1.3f, "1.3"}, Case{1.0f, "1.0"}, Case{20.0f, "20.0"},
                   Case{-0.5f, "-0.5"}, Case{std::nanf(""), "null"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dump_compact(OrderedJson(float32_for_json(c.in))), c.text);
    }
    // Plain widening keeps the exact value of the float, and the shortest text for that double is
    // much longer. This is the result that float32_for_json avoids for the same number.
    Json widened = static_cast<double>(0.1f);
    EXPECT_EQ(dump_compact(widened), "0.10000000149011612");
}

TEST(JsonTest, InvalidUtf8IsReplacedNotThrown) {
    // The literal is split because a hex escape takes all the hex digits that follow it, and 'b'
    // would be read as part of "\xFF".
    Json j = std::string(
        "a\xFF"
        "b");
    // The one bad byte becomes one U+FFFD (EF BF BD), and the letters on both sides stay.
    EXPECT_EQ(dump_compact(j),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(TextTest, UnicodeHelpers) {
    EXPECT_EQ(to_nfc("e\xCC\x81"), "\xC3\xA9");  // e + combining acute -> é
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 ab c\t\xC2\xA0"), "ab c");  // ideographic space, nbsp
    EXPECT_EQ(to_lower_full("\xC3\x84"
                            "BC"),
              "\xC3\xA4"
              "bc");
    EXPECT_EQ(to_lower_full("\xE1\xBA\x9E"), "\xC3\x9F");  // capital sharp s
    // The text has 1 + 2 + 4 = 7 bytes but three code points.
    EXPECT_EQ(code_point_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
    // The limit of 2 counts code points, so 'a' and the two-byte letter both stay, 3 bytes in all.
    EXPECT_EQ(cut_code_points("a\xC3\xA9"
                              "b",
                              2),
              "a\xC3\xA9");
    // The limit of 2 counts bytes and falls inside the two-byte letter, so the cut moves back to 1
    // byte rather than leave half a character.
    EXPECT_EQ(cut_bytes_at_code_point("a\xC3\xA9"
                                      "b",
                                      2),
              "a");
    // C3 opens a two-byte sequence whose second byte is absent.
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_EQ(lossy_utf8("x\xC3"), "x\xEF\xBF\xBD");
}

TEST(TextTest, EscapesControlCharactersOnly) {
    // The fields are std::string and not const char*, so that an input can hold a NUL byte.
    struct Case {
        std::string text;
        std::string want;
    };
    // Newline, carriage return and tab get their short escapes, other controls "\x" and two hex
    // digits. A backslash is not doubled, so escaped output cannot be told from input that already
    // held a backslash and an 'n'.
    const std::vector<Case> cases = {
        {"plain \xE1\xBA\xA3nh \\ path", "plain \xE1\xBA\xA3nh \\ path"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},  // the bounds of the C0 range and DEL
        {"\xC2\x85", "\xC2\x85"},              // UTF-8 bytes are not controls
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_controls(c.text), c.want) << c.want;
}

TEST(FileIoTest, MapsErrnoToKeys) {
    EXPECT_EQ(map_io_error(ENOENT).wire(), "img.err.not_found");
    // ENOTDIR means that a part of the path is not a folder, so it counts as a missing file, like
    // ENOENT.
    EXPECT_EQ(map_io_error(ENOTDIR).wire(), "img.err.not_found");
    EXPECT_EQ(map_io_error(EACCES).wire(), "img.err.denied");
    EXPECT_EQ(map_io_error(ENOSPC).wire(), "img.err.disk_full");
    EXPECT_EQ(map_io_error(EDQUOT).wire(), "img.err.disk_full");
    // An errno without a key of its own falls to "img.err.io", with a single argument that
    // includes the number. The expected text is built from EBUSY because errno values depend on
    // the platform.
    auto other = map_io_error(EBUSY);
    EXPECT_EQ(other.key, "img.err.io");
    ASSERT_EQ(other.args.size(), 1u);
    EXPECT_NE(other.args[0].find(" (os error " + std::to_string(EBUSY) + ")"), std::string::npos);
}

TEST(FileIoTest, MapsErrorCodesOfEveryCategory) {
    // This code is of the generic category, while the next two are built with the system category.
    // The mapping has to work for both.
    EXPECT_EQ(map_io_error(std::make_error_code(std::errc::no_such_file_or_directory)).wire(),
              "img.err.not_found");
    EXPECT_EQ(map_io_error(std::error_code(EPERM, std::system_category())).wire(),
              "img.err.denied");
    EXPECT_EQ(map_io_error(std::error_code(ENOSPC, std::system_category())).wire(),
              "img.err.disk_full");
    // This overload of file_size reports through fs_error instead of throwing, which gives an
    // error code just as the library fills it in.
    std::error_code fs_error;
    (void)std::filesystem::file_size("/no/such/folder/x", fs_error);
    EXPECT_EQ(map_io_error(fs_error).wire(), "img.err.not_found");
    // A library's own error category keeps its message under "img.err.io".
    auto own = map_io_error(std::make_error_code(std::future_errc::broken_promise));
    EXPECT_EQ(own.key, "img.err.io");
    ASSERT_EQ(own.args.size(), 1u);
    EXPECT_EQ(own.args[0], std::make_error_code(std::future_errc::broken_promise).message());
}

TEST(FileIoTest, AtomicWriteReplacesAndLeavesNoTemporary) {
    testkit::TempDir dir;
    auto target = dir / "settings.json";
    ASSERT_TRUE(atomic_write(target, std::string_view("one")).has_value());
    ASSERT_TRUE(atomic_write(target, std::string_view("two")).has_value());
    auto back = read_file(target);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string(back->begin(), back->end()), "two");
    EXPECT_TRUE(testkit::temp_names_in(dir.path()).empty());
    // The folder "no" does not exist. The write reports that as not found and does not create the
    // folder.
    auto missing = atomic_write(dir / "no" / "x.json", std::string_view("x"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().key, "img.err.not_found");
    // The target holds 3 bytes, so a cap of 1 gives 2 bytes: neither the whole file nor an error.
    auto capped = read_file_capped(target, 1);
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(capped->size(), 2u);  // cap + 1 tells the caller the file is over the cap
}

TEST(FileIoTest, AFailedWriteKeepsTheTargetAndRemovesItsTemporary) {
    testkit::TempDir dir;
    const auto target = dir / "presets.json";
    // This write has to come before any fault is set. All the cases share the file, and each one
    // expects "old" to be still there.
    ASSERT_TRUE(atomic_write(target, std::string_view("old")).has_value());
    struct Case {
        const char* name;
        WriteStep step;
        int err;
        const char* want;
    };
    const Case cases[] = {
        {"create, disk full", WriteStep::Create, ENOSPC, "img.err.disk_full"},
        {"create, denied", WriteStep::Create, EACCES, "img.err.denied"},
        {"write part-way, disk full", WriteStep::Write, ENOSPC, "img.err.disk_full"},
        {"write part-way, quota", WriteStep::Write, EDQUOT, "img.err.disk_full"},
        {"sync", WriteStep::Sync, EIO, "img.err.io"},
        {"rename", WriteStep::Rename, EXDEV, "img.err.io"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is declared inside the loop body, so each turn has its own step and errno.
        testkit::ScopedWriteFault fault(c.step, c.err);
        // The new text differs from "old" in both length and content, so a replaced or partly
        // written target would show in the byte comparison.
        auto r = atomic_write(target, std::string_view("a new text long enough to halve"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().key, c.want);
        EXPECT_EQ(testkit::read_file_bytes(target), (testkit::Bytes{'o', 'l', 'd'}));
        EXPECT_TRUE(testkit::temp_names_in(dir.path()).empty());
    }
}

TEST(FileIoTest, TheTemporaryIsFlushedBeforeItsRename) {
    testkit::TempDir dir;
    std::vector<WriteStep> steps;
    // The hook holds a reference to steps and must not outlive it. It is therefore cleared
    // straight after the write, before the ASSERT that may leave the test early.
    set_write_fault_for_testing([&](WriteStep step) {
        steps.push_back(step);
        return 0;
    });
    const auto r = atomic_write(dir / "settings.json", std::string_view("one"));
    set_write_fault_for_testing({});
    ASSERT_TRUE(r.has_value());
    // Sync has to come before Rename. Otherwise a crash could leave the target's name on a file
    // whose bytes never reached the disk.
    EXPECT_EQ(steps, (std::vector<WriteStep>{WriteStep::Create, WriteStep::Write, WriteStep::Sync,
                                             WriteStep::Rename}));
}

TEST(FileIoTest, WritesOfOneFileNeverShareATemporary) {
    testkit::TempDir dir;
    const auto target = dir / "settings.json";
    // The temporary of each write, seen just before its rename.
    std::vector<std::string> seen;
    // At the Rename step the temporary still has its own name, so a listing of the folder finds
    // it. Returning 0 lets the write finish.
    set_write_fault_for_testing([&](WriteStep step) {
        if (step == WriteStep::Rename) {
            for (auto& n : testkit::temp_names_in(dir.path()))
                seen.push_back(std::move(n));
        }
        return 0;
    });
    ASSERT_TRUE(atomic_write(target, std::string_view("one")).has_value());
    ASSERT_TRUE(atomic_write(target, std::string_view("two")).has_value());
    // The hook goes before the threads start, because it appends to seen without a lock.
    set_write_fault_for_testing({});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    for (const auto& name : seen) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The process id in the name keeps two processes that write the same target apart.
        EXPECT_EQ(name.rfind("settings.json." + std::to_string(::getpid()) + "-", 0), 0u) << name;
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
    }

    // Eight writers at once: every write lands whole, none loses its temporary to another.
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Length and letter both follow from t: writer 3 writes 1003 times 'd'. A mix of two
            // writes can then be noticed by comparing the two.
            const std::string text(1000 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 50; ++i) {
                if (!atomic_write(target, text).has_value())
                    ++failures[t];
            }
        });
    }
    // The joins must come before failures and the target are read, since the threads still change
    // both until then.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
    const auto last = testkit::read_file_bytes(target);
    ASSERT_GE(last.size(), 1000u);
    // The first byte names the writer and so the length to expect: 'd' - 'a' = 3, hence 1003
    // bytes.
    EXPECT_EQ(last.size(), 1000u + (last[0] - 'a'));
    EXPECT_TRUE(testkit::temp_names_in(dir.path()).empty());

    // A target name of 255 bytes still gets a temporary within the name limit.
    const auto longest = dir / std::string(255, 'n');
    // The name is already at the limit, so the temporary cannot be called by the whole name plus a
    // suffix.
    EXPECT_TRUE(atomic_write(longest, std::string_view("x")).has_value());
    EXPECT_TRUE(testkit::temp_names_in(dir.path()).empty());
}

TEST(FileIoTest, TheReaderTakesOnlyRegularFilesAndStopsPastTheCap) {
    testkit::TempDir dir;
    const auto fifo = dir / "settings.json";
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here. A
    // reader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testkit::write_file(dir / "four", testkit::Bytes{1, 2, 3, 4});
    // The capped reader reads one byte past its cap; the head reader exactly its count, from
    // a file of any kind.
    enum class Reader { Capped, Head };
    struct Case {
        const char* name;
        Reader reader;
        std::filesystem::path path;
        std::uint64_t cap;
        std::string want;  // the error, or the count of bytes read
    };
    // The capped reader returns the smaller of the file size and cap + 1. For the four-byte file,
    // caps 5, 4, 3 and 1 give 4, 4, 4 and 2 bytes, so a caller must compare the size with its cap
    // to see that a file is over it.
    const Case cases[] = {
        {"fifo", Reader::Capped, fifo, 100, "img.err.io|not a regular file"},
        {"folder", Reader::Capped, dir.path(), 100, "img.err.io|not a regular file"},
        {"endless device", Reader::Capped, "/dev/zero", 100, "img.err.io|not a regular file"},
        {"missing", Reader::Capped, dir / "none", 100, "img.err.not_found"},
        {"below the cap", Reader::Capped, dir / "four", 5, "4"},
        {"on the cap", Reader::Capped, dir / "four", 4, "4"},
        {"one past the cap", Reader::Capped, dir / "four", 3, "4"},
        {"far past the cap", Reader::Capped, dir / "four", 1, "2"},
        // The system states it as empty; the reader grows its buffer as bytes come.
        {"stated empty, one past the cap", Reader::Capped, "/proc/self/status", 10, "11"},
        {"head, shorter than the count", Reader::Head, dir / "four", 64, "4"},
        {"head, on the count", Reader::Head, dir / "four", 4, "4"},
        {"head, one below the file", Reader::Head, dir / "four", 3, "3"},
        {"head, missing", Reader::Head, dir / "none", 64, "img.err.not_found"},
        // The system's own answer, which the probe gives for a folder.
        {"head, folder", Reader::Head, dir.path(), 64, os_error(EISDIR).wire()},
    };
    for (const auto& c : cases) {
        auto r = c.reader == Reader::Capped ? read_file_capped(c.path, c.cap)
                                            : read_file_head(c.path, c.cap);
        // Success and failure are reduced to one string, a byte count or the wire text, so that a
        // single table column covers both.
        EXPECT_EQ(r.has_value() ? std::to_string(r->size()) : r.error().wire(), c.want) << c.name;
    }
    // The reader without a cap refuses the FIFO too, and the predicate tells that refusal from a
    // missing file.
    EXPECT_TRUE(is_not_regular_file(read_file(fifo).error()));
    EXPECT_FALSE(is_not_regular_file(read_file(dir / "none").error()));
    // The stated size of this file is 0, so a reader that relied on it would return nothing. The
    // first field and the final newline show that both ends arrived.
    auto status = read_file("/proc/self/status");
    ASSERT_TRUE(status.has_value()) << status.error().wire();
    const std::string text(status->begin(), status->end());
    EXPECT_TRUE(text.starts_with("Name:")) << text;
    EXPECT_TRUE(text.ends_with("\n"));
}

TEST(FileIoTest, TheWholeReaderKeepsEveryByteAndTheStatusOfItsFile) {
    testkit::TempDir dir;
    // Sizes around the reader's first buffer and its growth steps, none a round number.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65537},
                             std::size_t{200003}}) {
        SCOPED_TRACE(size);
        testkit::Bytes bytes(size);
        // i * 7 alone repeats every 256 bytes. The added i / 251 shifts the pattern, so byte 256
        // is 1 where byte 0 is 0, and a lost or repeated block shows up in the comparison.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        const auto path = dir / ("f" + std::to_string(size));
        testkit::write_file(path, bytes);
        // chmod sets the mode regardless of the umask, and comes before the read so that the
        // returned status includes it.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        auto r = read_file_and_status(path);
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ(r->bytes, bytes);
        struct stat st {};
        // A separate stat of the path gives the values to expect. Nothing touches the file in
        // between, so even the nanoseconds must agree.
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(r->status.st_mode, st.st_mode);
        EXPECT_EQ(r->status.st_mtim.tv_sec, st.st_mtim.tv_sec);
        EXPECT_EQ(r->status.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
        EXPECT_EQ(r->status.st_ino, st.st_ino);
    }
}

TEST(FileIoTest, OnlyTheAtomicWriteTakesTheTestFaults) {
    testkit::TempDir dir;
    // The fault stays set to the end of the test. The refused write proves that it is active,
    // which gives the later successes their meaning.
    testkit::ScopedWriteFault fault(WriteStep::Create, ENOSPC);
    auto refused = atomic_write(dir / "settings.json", std::string_view("x"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().key, "img.err.disk_full");

    // A fault set for one stored file never reaches the other writers of the process.
    const testkit::Bytes bytes{9, 8, 7};
    // The callback turns a number into a candidate path, and the result holds the path that was
    // created.
    auto made = write_new_file(
        [&](std::uint64_t n) { return dir / ("new-" + std::to_string(n) + ".tmp"); }, bytes,
        NewFileOptions{.create_mode = 0666, .exact_mode = 0604U, .flush = true});
    ASSERT_TRUE(made.has_value()) << made.error().wire();
    EXPECT_EQ(testkit::read_file_bytes(*made), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    // 0604 is not what 0666 gives under a usual umask such as 022, which would be 0644. The match
    // therefore shows that exact_mode decided the final bits.
    EXPECT_EQ(st.st_mode & 0777, 0604U);
    // The append keeps the three bytes already there, so the file ends with five.
    ASSERT_TRUE(append_to_file(*made, std::string_view("ab")).has_value());
    EXPECT_EQ(testkit::read_file_bytes(*made), (testkit::Bytes{9, 8, 7, 'a', 'b'}));
}

}  // namespace
}  // namespace mirvo
