/*
 * Turns a batch job's source paths into output folders and names, and puts finished bytes under
 * those names without replacing a file. A source's place below its root decides the folder, and a
 * template filled with its stem, number, date and size decides the stem. Bytes first go to a
 * temporary file owned by a TempFile, and committing then renames it, trying numbered variants
 * while names are taken. The process id in the temporary name lets a later run recognise
 * leftovers, so the code that makes these names and the code that parses them must change
 * together.
 */
#include "app/batch/naming.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include "app/opts/file_name.h"
#include "base/file_io.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::batch {

namespace fs = std::filesystem;

namespace {

// What every temporary name of the batch's writes starts with, so that a later run can tell
// the leftovers of a killed one from the user's files.
constexpr std::string_view kTempPrefix = ".mirvoimage-";

// The named components of a path: no empty ones (a trailing separator) and no ".".
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    // Iterating "/p/a/" gives "/", "p", "a" and an empty part. The leading "/" stays as a
    // component, so an absolute path never matches a relative one; ".." stays too.
    for (const auto& part : p) {
        if (part.empty() || part == ".")
            continue;
        out.push_back(part);
    }
    return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    std::size_t pos = 0;
    // The search resumes behind the inserted text, so a value that contains the placeholder is not
    // expanded again. `what` must not be empty, as an empty string matches at every position.
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

// Removes trailing "." and " " (what a cut can leave at the end of a name).
void strip_trailing_dots(std::string& text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
}

// A safe name that leaves room for "-99999." and an extension within NAME_MAX.
std::string safe_stem(std::string_view text) {
    std::string stem = opts::sanitize_file_name(text, kMaxStemBytes);
    strip_trailing_dots(stem);
    // With an empty stem, commit_temp_file would build a bare ".jpg", or no name at all without an
    // extension.
    if (stem.empty())
        stem = "anh";
    return stem;
}

}  // namespace

// Whole components are compared, not characters: root "/p/a" gives "b" for "/p/a/b/x.jpg", but
// nothing for "/p/ab/x.jpg".
fs::path relative_folder(const fs::path& root, const fs::path& source) {
    const fs::path parent = source.parent_path();
    if (parent.empty())
        return {};
    const auto root_parts = components(root);
    const auto parent_parts = components(parent);
    // Must come before std::equal, which reads as many parent components as the root has.
    if (root_parts.size() > parent_parts.size())
        return {};
    if (!std::equal(root_parts.begin(), root_parts.end(), parent_parts.begin()))
        return {};
    fs::path rel;
    for (std::size_t i = root_parts.size(); i < parent_parts.size(); ++i)
        rel /= parent_parts[i];
    return rel;
}

fs::path output_folder(const Dest& dest, const fs::path& root, const fs::path& source,
                       bool multi_root) {
    fs::path base;
    switch (dest.mode) {
        case DestMode::Sub:
            base = root / subfolder_name(dest.sub);
            break;
        case DestMode::Folder:
        case DestMode::Overwrite:
            base = fs::path(dest.folder);
            // With several roots each gets a folder named after its last component: destination
            // "/out", root "/p/trip" and source "/p/trip/d1/x.jpg" give "/out/trip/d1".
            if (multi_root) {
                const auto parts = components(root);
                // Appending "/" would replace the whole base, because an absolute right-hand side
                // wins in path's operator/=, and ".." would climb out of the destination.
                const bool named = !parts.empty() && parts.back() != "/" && parts.back() != "..";
                base /= named ? parts.back() : fs::path(kNoNameRoot);
            }
            break;
    }
    const fs::path rel = relative_folder(root, source);
    if (!rel.empty())
        base /= rel;
    return base;
}

std::string subfolder_name(std::string_view text) {
    const std::string trimmed = trim_white_space(text);
    if (trimmed.empty())
        return std::string(kDefaultSubfolder);
    return opts::sanitize_file_name(trimmed);
}

NameParts source_name_parts(const fs::path& source) {
    std::string name = source.filename().native();
    const std::size_t dot = name.rfind('.');
    // "a.tar.gz" splits into "a.tar" and "gz", while ".profile" stays whole with no extension.
    if (dot == std::string::npos || dot == 0)
        return NameParts{std::move(name), {}};
    return NameParts{name.substr(0, dot), name.substr(dot + 1)};
}

std::string source_stem(const fs::path& source) {
    return lossy_utf8(source_name_parts(source).stem);
}

// Decomposes the text (NFD) so that an accented letter becomes a base letter plus marks, then
// keeps the letter and drops the marks: "Đà Nẵng (2)" becomes "da-nang-2". The result is empty
// when no usable character is left.
std::string slugify(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    std::string decomposed;
    if (U_SUCCESS(status)) {
        const icu::UnicodeString in = icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
        icu::UnicodeString out = nfd->normalize(in, status);
        if (U_SUCCESS(status))
            out.toUTF8String(decomposed);
    }
    // Without decomposition the text is still slugged, but precomposed accented letters then count
    // as separators.
    if (!U_SUCCESS(status))
        decomposed = lossy_utf8(text);

    std::string slug;
    std::size_t i = 0;
    while (i < decomposed.size()) {
        const char32_t cp = next_code_point(decomposed, i);
        // The stroke of this letter is not a combining mark, so NFD leaves it whole and it needs
        // its own case.
        if (cp == U'\u0110' || cp == U'\u0111') {
            slug += 'd';
            continue;
        }
        const auto type = u_charType(static_cast<UChar32>(cp));
        if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
            type == U_ENCLOSING_MARK) {
            // Skipped without adding "-", or every accent would split its word.
            continue;
        }
        if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') || cp == U'_') {
            slug += static_cast<char>(cp);
        } else if (cp >= U'A' && cp <= U'Z') {
            slug += static_cast<char>(cp - U'A' + U'a');
        } else if (!slug.empty() && slug.back() != '-') {
            // Reached only when the slug has text that does not end in "-", so there is no leading
            // or doubled hyphen; a literal "-" in the input is handled here too.
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug;
}

std::string render_file_stem(std::string_view name_template, Slug slug, std::string_view stem,
                             std::string_view date, std::uint64_t position, std::uint64_t count,
                             std::uint32_t width, std::uint32_t height) {
    std::string text =
        trim_white_space(name_template).empty() ? std::string("{ten}") : std::string(name_template);
    std::string number = std::to_string(position);
    // Padding follows the batch size, with at least three digits, so names sort in batch order:
    // position 7 is "007" of 50 and "00007" of 12000.
    const std::size_t digits = std::max<std::size_t>(3, std::to_string(count).size());
    if (number.size() < digits)
        number.insert(0, digits - number.size(), '0');
    replace_all(text, "{so}", number);
    replace_all(text, "{ngay}", date);
    replace_all(text, "{rong}", std::to_string(width));
    replace_all(text, "{cao}", std::to_string(height));
    replace_all(text, "{ten}", stem);
    // Slugging has to wait until the placeholders are filled, because it would turn their braces
    // into hyphens. An empty slug still gets a name from safe_stem.
    if (slug == Slug::Yes)
        text = slugify(text);
    return safe_stem(text);
}

TempFile::~TempFile() {
    if (!path_.empty())
        ::unlink(path_.c_str());
}

TempFile::TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) {
    // A moved-from path has unspecified contents; if it kept the name, both objects would remove
    // the same file.
    o.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    // Without this test a self-move would delete the file it is meant to keep.
    if (this != &o) {
        if (!path_.empty())
            ::unlink(path_.c_str());
        path_ = std::move(o.path_);
        o.path_.clear();
    }
    return *this;
}

Result<TempFile> write_temp_file(const fs::path& folder, std::span<const std::uint8_t> bytes,
                                 Flush flush, std::optional<unsigned> mode) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The error code is tested, not the return value, which is also false when the folder already
    // exists.
    if (ec)
        return fail(map_io_error(ec));
    const std::string prefix = std::string(kTempPrefix) + std::to_string(::getpid()) + "-";
    MI_ASSIGN_OR_RETURN(
        fs::path path,
        write_new_file(
            [&](std::uint64_t n) { return folder / (prefix + std::to_string(n) + ".tmp"); }, bytes,
            NewFileOptions{.create_mode = 0666, .exact_mode = mode, .flush = flush == Flush::Yes}));
    return TempFile(std::move(path));
}

bool process_runs(long pid) {
    // 0 and negative ids name process groups for kill(): never a temporary file's maker.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists
    // under another user. A reused id also counts as running, so that leftover is kept.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::size_t remove_stale_temp_files(const fs::path& folder) {
    constexpr std::string_view kPrefix = kTempPrefix;
    constexpr std::string_view kSuffix = ".tmp";
    // "<digits>-<digits>" exactly, as write_temp_file makes them; the process id without a
    // leading zero.
    auto maker_of = [&](std::string_view name) -> std::optional<long> {
        if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix))
            return std::nullopt;
        // The prefix ends in "-" and the suffix has none, so the two cannot overlap and the length
        // cannot underflow. ".mirvoimage-812-3.tmp" leaves "812-3", whose maker is 812.
        name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        const std::size_t dash = name.find('-');
        // The npos test comes first, so an empty remainder returns before name[0] is read.
        if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size() ||
            name[0] == '0')
            return std::nullopt;
        const bool digits = std::all_of(name.begin(), name.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
        if (!digits || name.find('-', dash + 1) != std::string_view::npos)
            return std::nullopt;
        long pid = 0;
        // An id too large for long is reported as an error, and the file is then kept.
        const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
        if (ec != std::errc() || end != name.data() + dash)
            return std::nullopt;
        return pid;
    };
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::none, ec);
    // The error_code overload keeps a read error from throwing; the loop ends and the count so far
    // is returned.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        const std::optional<long> pid = maker_of(name);
        if (!pid || *pid == static_cast<long>(::getpid()) || process_runs(*pid))
            continue;
        std::error_code type_ec;
        // symlink_status does not follow links, so a link with a matching name is not taken for a
        // regular file.
        if (it->symlink_status(type_ec).type() != fs::file_type::regular || type_ec)
            continue;
        if (::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

// The kernel checks and renames in one step, so no other process can take the name in between.
int rename_noreplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    // Every other error, EEXIST included, goes back unchanged; commit_temp_file needs EEXIST to
    // move on to the next name.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // The file system does not know the flag (NFS, some FUSE file systems).
    return rename_by_link(from, to);
}

int rename_by_link(const char* from, const char* to) {
    if (::link(from, to) != 0)
        return errno;
    ::unlink(from);
    // The new name already holds the file, so the outcome of removing the old one does not change
    // the result.
    return 0;
}

Result<fs::path> commit_temp_file(TempFile&& temp, const fs::path& folder, std::string_view stem,
                                  std::string_view ext, RenameNoReplaceFn rename) {
    // Takes ownership here, so that every failing return below removes the temporary file; the
    // rvalue reference alone would leave it with the caller.
    TempFile owned = std::move(temp);
    for (std::uint32_t i = 1; i <= kMaxNameVariants; ++i) {
        std::string name(stem);
        if (i >= 2)
            name += "-" + std::to_string(i);
        if (!ext.empty()) {
            name += '.';
            name += ext;
        }
        fs::path target = folder / name;
        const int err = rename(owned.path().c_str(), target.c_str());
        if (err == 0) {
            owned.mark_committed();
            return target;
        }
        // Only a taken name is worth another try; any other error ends the loop at once.
        if (err != EEXIST)
            return fail(map_io_error(err));
    }
    return fail(kImgErrName);
}

}  // namespace mirvo::batch
