#include "base/i18n.h"

#include <cstddef>
#include <mutex>

namespace mirvo {

namespace embedded {
extern const char kDictVi[];
extern const std::size_t kDictViSize;
extern const char kDictEn[];
extern const std::size_t kDictEnSize;
}  // namespace embedded

namespace {

struct LangCell {
    std::mutex mu;
    std::string code;
};

LangCell& lang_cell() {
    static LangCell c;
    return c;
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
    if (j.is_discarded() || !j.is_object())
        return OrderedJson::object();
    return j;
}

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

const std::vector<std::pair<std::string, std::string>>& languages() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"vi", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"},
        {"en", "English"},
    };
    return table;
}

OrderedJson i18n_get_reply(const std::string* requested_lang) {
    std::string lang;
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
    reply["fallback"] = load_dictionary("vi");
    reply["lang"] = lang;
    reply["languages"] = std::move(langs);
    return reply;
}

}  // namespace mirvo
