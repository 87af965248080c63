/*
 * Turns message keys into text of the current language, using JSON dictionaries built into the
 * program. The language code sits in one mutex-guarded cell that set_lang writes and current_lang
 * copies out. A message such as "key|a|b" goes through translate_message, which splits it at the
 * bars, has t look the key up, and passes the remaining pieces to fill_placeholders.
 * i18n_get_reply hands whole dictionaries to a caller that does its own lookups.
 */
#include "base/i18n.h"

#include <cstddef>
#include <mutex>
#include <optional>

namespace mirvo {

namespace embedded {
// The arrays are declared without a bound, so sizeof cannot measure them here; each length comes
// from its own constant, and no terminating NUL is relied on.
extern const char kDictVi[];
extern const std::size_t kDictViSize;
extern const char kDictEn[];
extern const std::size_t kDictEnSize;
}  // namespace embedded

namespace {

// An empty code means that no language has been set; current_lang turns that into "vi".
struct LangCell {
    std::mutex mu;
    std::string code;
};

// A local static is built on first use, under the language's own locking, so the cell also works
// when called while other globals are still being initialised.
LangCell& lang_cell() {
    static LangCell c;
    return c;
}

// The number of a placeholder "{n}" starting at `at` (n of one to four digits), and the length
// of the placeholder; nothing when no placeholder starts there.
std::optional<std::pair<std::size_t, std::size_t>> placeholder_at(std::string_view text,
                                                                  std::size_t at) {
    // Four digits keep n at 9999 or less, so the sum below cannot overflow. "{12345}" is no
    // placeholder: the scan stops at the 5, where a closing brace is required.
    constexpr std::size_t kMaxDigits = 4;
    // Reads text[at] unchecked, so `at` must lie inside the text; both loops of fill_placeholders
    // guarantee that.
    if (text[at] != '{')
        return std::nullopt;
    std::size_t n = 0;
    std::size_t end = at + 1;
    while (end < text.size() && end - at - 1 < kMaxDigits && text[end] >= '0' && text[end] <= '9') {
        n = n * 10 + static_cast<std::size_t>(text[end] - '0');
        ++end;
    }
    if (end == at + 1 || end >= text.size() || text[end] != '}')
        return std::nullopt;
    // For "{12}" at offset 0, `end` stops at 3 on the closing brace, which gives number 12 and
    // length 4.
    return std::pair{n, end + 1 - at};
}

}  // namespace

std::string_view dictionary_text(std::string_view code) {
    if (code == "en")
        return {embedded::kDictEn, embedded::kDictEnSize};
    return {embedded::kDictVi, embedded::kDictViSize};
}

void set_lang(std::string code) {
    auto& c = lang_cell();
    std::lock_guard lock(c.mu);
    c.code = std::move(code);
}

// Returns a copy made under the lock, so a later set_lang cannot change the text a caller is still
// using.
std::string current_lang() {
    auto& c = lang_cell();
    std::string code;
    {
        std::lock_guard lock(c.mu);
        code = c.code;
    }
    if (code.empty())
        return "vi";
    return code;
}

OrderedJson load_dictionary(std::string_view code) {
    std::string_view text = dictionary_text(code);
    // The dictionaries are parsed on each use rather than cached: lookups are rare, and the
    // texts are the only copy the program keeps.
    OrderedJson j = OrderedJson::parse(text.begin(), text.end(), nullptr, false, false);
    // Parsing runs with exceptions off and marks a failure as discarded. The empty object lets
    // callers search the result without checking its type.
    if (j.is_discarded() || !j.is_object())
        return OrderedJson::object();
    return j;
}

// Tries the current language, then Vietnamese. A value that is not a string counts as missing, and
// a key found in neither dictionary comes back as its own text.
std::string t(std::string_view key) {
    const std::string lang = current_lang();
    for (const std::string& candidate : {lang, std::string("vi")}) {
        OrderedJson dict = load_dictionary(candidate);
        auto it = dict.find(key);
        if (it != dict.end() && it->is_string())
            return it->get<std::string>();
    }
    return std::string(key);
}

std::string fill_placeholders(std::string_view text, const std::vector<std::string_view>& args) {
    std::optional<std::size_t> highest;
    for (std::size_t at = text.find('{'); at != std::string_view::npos;
         at = text.find('{', at + 1)) {
        // Finds the largest number used, wherever it stands: "{1} of {0}" gives 1. It stays unset
        // for a text without placeholders, and then the arguments are dropped.
        if (auto p = placeholder_at(text, at); p && (!highest || p->first > *highest))
            highest = p->first;
    }
    // The placeholder that takes whatever arguments no placeholder asks for.
    const bool joins = highest && *highest + 1 < args.size();
    // With "{0}: {1}" and the arguments a, b, c, the highest number is 1 and 2 < 3, so `rest`
    // becomes "b|c" and the result is "a: b|c".
    std::string rest;
    if (joins) {
        for (std::size_t i = *highest; i < args.size(); ++i) {
            if (i > *highest)
                rest += '|';
            rest += args[i];
        }
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto p = placeholder_at(text, at);
        // Only the brace is copied here; the digits after it follow as plain characters, so an
        // unfilled "{7}" survives whole.
        if (!p || p->first >= args.size()) {
            out += text[at];
            ++at;
            continue;
        }
        if (joins && p->first == *highest) {
            out += rest;
        } else {
            out += args[p->first];
        }
        at += p->second;
    }
    return out;
}

std::string translate_message(std::string_view message) {
    std::vector<std::string_view> pieces;
    // Pushes at least one piece even for an empty message, which front() below depends on. Empty
    // arguments are kept, so "k||x" yields "k", "" and "x" and the numbering does not shift.
    for (std::size_t start = 0;;) {
        const std::size_t bar = message.find('|', start);
        if (bar == std::string_view::npos) {
            pieces.push_back(message.substr(start));
            break;
        }
        pieces.push_back(message.substr(start, bar - start));
        start = bar + 1;
    }
    const std::string text = t(pieces.front());
    // Dropping the key makes the first argument number 0, matching "{0}".
    pieces.erase(pieces.begin());
    return fill_placeholders(text, pieces);
}

const std::vector<std::pair<std::string, std::string>>& languages() {
    // Names are spelled as UTF-8 bytes. A hex escape takes in every hex digit after it, so a
    // letter from a to f directly behind one would need the literal split.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"vi", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"},
        {"en", "English"},
    };
    return table;
}

OrderedJson i18n_get_reply(const std::string* requested_lang) {
    std::string lang;
    // A new language needs its code here and in dictionary_text as well as in the table; an
    // unlisted request falls back to the current language.
    if (requested_lang != nullptr && (*requested_lang == "vi" || *requested_lang == "en")) {
        lang = *requested_lang;
    } else {
        lang = current_lang();
    }
    OrderedJson langs = OrderedJson::array();
    for (const auto& [code, name] : languages()) {
        OrderedJson entry = OrderedJson::object();
        entry["code"] = code;
        entry["name"] = name;
        langs.push_back(std::move(entry));
    }
    OrderedJson reply = OrderedJson::object();
    reply["dict"] = load_dictionary(lang);
    // Gives the receiver the same second step that t takes for a key missing from `dict`.
    reply["fallback"] = load_dictionary("vi");
    reply["lang"] = lang;
    reply["languages"] = std::move(langs);
    return reply;
}

}  // namespace mirvo
