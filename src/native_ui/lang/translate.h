// Turns the keys that message boxes carry into sentences in the user's language.
#pragma once

#include <string>
#include <string_view>

namespace kelvoran::lang {

/// The text for `key` in the language of the "lang" option or, without one, of `locale` (such as "pt-BR"). Falls back
/// to English and then to the key itself. A value in braces, as in "new-version-of-{2.0}-tip", fills the text's "{}".
std::string translate_locale(std::string_view key, std::string_view locale);

/// The name of the table in resources/translations that serves this "lang" option and locale.
std::string_view table_code(std::string_view lang_option, std::string_view locale);

/// `translate_locale` with the table and the application's name given.
std::string translate(std::string_view key, std::string_view table_code, std::string_view app_name);

}  // namespace kelvoran::lang
