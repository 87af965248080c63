#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace mirvo {

/// Stores the code as the current language, unchecked.
void set_lang(std::string code);

/// The current language, "vi" while none is set.
std::string current_lang();

/// The built-in dictionary of a code ("en" selects English, anything else Vietnamese), parsed
/// in member order; an empty object if it cannot be parsed.
OrderedJson load_dictionary(std::string_view code);

/// The text of a key in the current language, or the key itself.
std::string t(std::string_view key);

/// Fills the numbered placeholders "{0}", "{1}" ... of a text with the arguments in one pass:
/// what an argument brings in is never read for placeholders again, and a placeholder without
/// an argument stays as it is. When there are more arguments than the highest placeholder
/// asks for, that placeholder takes the rest joined with "|", so an argument that held "|"
/// before the message was split comes out whole.
std::string fill_placeholders(std::string_view text, const std::vector<std::string_view>& args);

/// A message "key|arg|arg..." as text of the current language: the key's text with its
/// placeholders filled from the arguments by fill_placeholders.
std::string translate_message(std::string_view message);

/// The languages table: code and own name, in order.
const std::vector<std::pair<std::string, std::string>>& languages();

/// The built-in JSON text of a code's dictionary ("en" or else Vietnamese).
std::string_view dictionary_text(std::string_view code);

/// The reply of `i18n_get` for the requested language (or the current one).
OrderedJson i18n_get_reply(const std::string* requested_lang);

}  // namespace mirvo
