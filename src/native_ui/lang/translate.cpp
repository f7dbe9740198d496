#include "native_ui/lang/translate.h"

#include <algorithm>
#include <optional>

#include "native_ui/lang/tables.h"
#include "rt/text.h"
#include "vadro_common/config/local_config.h"

namespace kelvoran::lang {
namespace {

constexpr std::string_view ENGLISH = "en";
constexpr std::string_view PRODUCT_WORD = "Kelvoran";
constexpr std::string_view APP_NAME_MARKER = "#A-P-P-N-A-M-E#";

struct Alias {
    std::string_view from;
    std::string_view to;
};

/// Languages that the system calls by another code than our tables do.
constexpr Alias SYSTEM_CODES[] = {{"kk", "kz"}, {"ka", "ge"}, {"iw", "he"}, {"in", "id"}};

constexpr Alias REGIONAL_TABLES[] = {
    {"zh-cn", "cn"}, {"zh-tw", "tw"}, {"pt-br", "pt_BR"}, {"pt-pt", "pt_PT"}, {"pt", "pt_BR"}, {"br", "pt_BR"},
};

/// Tables that are named by their language code.
constexpr std::string_view PLAIN_TABLES[] = {
    "ar", "az", "be", "bg", "ca", "cs", "da", "de", "el", "eo", "es", "et", "eu", "fa", "fi", "fr",
    "ge", "gl", "gu", "he", "hi", "hr", "hu", "id", "it", "ja", "ko", "kz", "lt", "lv", "ml", "nb",
    "nl", "pl", "ro", "ru", "sc", "sk", "sl", "sq", "sr", "sv", "ta", "th", "tr", "uk", "ur", "vi",
};

std::optional<std::string_view> resolve(std::span<const Alias> aliases, std::string_view code) {
    const auto alias = std::ranges::find(aliases, code, &Alias::from);
    return alias == aliases.end() ? std::nullopt : std::optional(alias->to);
}

bool is_traditional_chinese(std::string_view locale) {
    if (locale.contains("tw")) {
        return true;
    }
    return !locale.contains("hans") && (locale.contains("hk") || locale.contains("mo") || locale.contains("hant"));
}

/// `locale` is in lower case.
std::string_view language_of(std::string_view locale) {
    if (locale.starts_with("zh")) {
        return is_traditional_chinese(locale) ? "zh-tw" : "zh-cn";
    }
    if (locale.starts_with("pt")) {
        return locale == "pt" || locale.starts_with("pt-br") || locale.starts_with("pt_br") ? "pt-br" : "pt-pt";
    }
    const auto language = locale.substr(0, locale.find_first_of("-_"));
    return resolve(SYSTEM_CODES, language).value_or(language);
}

struct Lookup {
    std::string key;
    std::optional<std::string_view> value;
};

/// Takes the value out of the first pair of braces that stands on one line.
Lookup split_off_value(std::string_view key) {
    for (auto open = key.find('{'); open != std::string_view::npos;) {
        const auto close = key.find_first_of("}\n", open);
        if (close != std::string_view::npos && key[close] == '}') {
            return {
                .key = std::string(key.substr(0, open + 1)).append(key.substr(close)),
                .value = key.substr(open + 1, close - open - 1),
            };
        }
        open = key.find('{', close);
    }
    return {.key = std::string(key), .value = std::nullopt};
}

std::string_view text_for(std::string_view key, std::string_view table_code) {
    for (const std::string_view code : {table_code, ENGLISH}) {
        if (const auto text = look_up(code, key); !text.empty()) {
            return text;
        }
    }
    return key;
}

bool keeps_product_word(std::string_view key) {
    return key == "powered_by_me" || key.starts_with("upgrade_kelvoran_server_tesmir");
}

std::string with_app_name(std::string_view text, std::string_view app_name) {
    if (!app_name.contains(PRODUCT_WORD)) {
        return rt::replace_all(text, PRODUCT_WORD, app_name);
    }
    if (text.contains(APP_NAME_MARKER)) {
        return std::string(text);
    }
    // Where the text names the application already, the product word inside that name must not grow again.
    const auto marked = rt::replace_all(text, app_name, APP_NAME_MARKER);
    return rt::replace_all(rt::replace_all(marked, PRODUCT_WORD, app_name), APP_NAME_MARKER, app_name);
}

}  // namespace

std::string_view table_code(std::string_view lang_option, std::string_view locale) {
    const std::string language =
        lang_option.empty() ? std::string(language_of(rt::to_lower(locale))) : rt::to_lower(lang_option);
    if (const auto* table = std::ranges::find(PLAIN_TABLES, language); table != std::end(PLAIN_TABLES)) {
        return *table;
    }
    return resolve(REGIONAL_TABLES, language).value_or(ENGLISH);
}

std::string translate(std::string_view key, std::string_view table_code, std::string_view app_name) {
    const Lookup lookup = split_off_value(key);
    std::string text(text_for(lookup.key, table_code));
    if (lookup.value) {
        text = rt::replace_all(text, "{}", *lookup.value);
    }
    return keeps_product_word(lookup.key) ? text : with_app_name(text, app_name);
}

std::string translate_locale(std::string_view key, std::string_view locale) {
    using namespace vadro_common::config;
    return translate(key, table_code(LocalConfig::get_option(keys::LANG), locale), get_app_name());
}

}  // namespace kelvoran::lang
