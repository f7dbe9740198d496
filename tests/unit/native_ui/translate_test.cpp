#include "native_ui/lang/translate.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "native_ui/lang/tables.h"
#include "support/support.h"

namespace kelvoran::lang {
namespace {

TEST(Translate, TheLocaleOrTheOptionChoosesTheTable) {
    const std::pair<const char*, const char*> locales[] = {
        {"zh-Hans-CN", "cn"},  {"zh-Hant-MO", "tw"}, {"zh-HK", "tw"},    {"zh-Hans-HK", "cn"}, {"zh-Hans-TW", "tw"},
        {"pt", "pt_BR"},       {"pt_BR", "pt_BR"},   {"pt-AO", "pt_PT"}, {"kk-KZ", "kz"},      {"iw", "he"},
        {"de_DE.UTF-8", "de"}, {"en-US", "en"},      {"tlh", "en"},      {"", "en"},
    };
    for (const auto& [locale, code] : locales) EXPECT_EQ(table_code("", locale), code) << locale;
    EXPECT_EQ(table_code("PT-BR", "de"), "pt_BR");
    EXPECT_EQ(table_code("zh_CN", "de"), "en");
}

TEST(Translate, FillsInTheValueAndTheApplicationsName) {
    const struct {
        const char* key;
        const char* app_name;
        const char* text;
    } cases[] = {
        {"upgrade_remote_kelvoran_client_to_{1.3.9}_tip", "Pavrinel",
         "Please upgrade the Pavrinel client to version 1.3.9 or newer on the remote side!"},
        {"powered_by_me", "Pavrinel", "Powered by Kelvoran"},
        {"No {a} such {b} key", "Pavrinel", "No a such {b} key"},
        {"Open { brace", "Pavrinel", "Open { brace"},
        {"Kelvoran is Kelvoran Pro", "Kelvoran Pro", "Kelvoran Pro is Kelvoran Pro"},
    };
    for (const auto& [key, app_name, text] : cases) EXPECT_EQ(translate(key, "none", app_name), text);
}

TEST(Translate, UsesTheChosenTableAndThenEnglish) {
    EXPECT_EQ(translate("Wrong Password", "cn", "Pavrinel"), "密码错误");
    EXPECT_EQ(translate("upgrade_remote_kelvoran_client_to_{1.3.9}_tip", "cn", "Pavrinel"),
              "请将对方的 Pavrinel 客户端升级到 1.3.9 或更高版本！");
    EXPECT_EQ(translate("rel-mouse-exit-{Esc}-tip", "cn", "Pavrinel"), "Press Esc to exit.");
}

// These reach the window as the host or the client words them, and English shows them so.
TEST(Translate, AnEnglishPhraseIsItsOwnText) {
    for (const char* phrase : {"Key overuse", "Offline", "Incoming only mode", "x11 expected", "Peer denied",
                               "Enter privacy mode", "No permission of file transfer", "Elevate successfully"}) {
        EXPECT_EQ(translate(phrase, "en", "Pavrinel"), phrase);
    }
}

// English alone holds texts that no message box raises, and lacks the phrases, so the Chinese table gives the list.
TEST(Translate, EveryTableHasATextWithTheSameSlotForEveryTranslatedKey) {
    const auto chinese = std::ranges::find(table_sources(), "cn", &TableSource::code);
    const Json keys = support::must(parse_json(chinese->json));
    EXPECT_EQ(table_sources().size(), 53u);
    for (const TableSource& table : table_sources()) {
        for (const auto& [key, text] : keys.items()) {
            std::string_view translated = look_up(table.code, key);
            if (table.code == std::string_view("en") && translated.empty()) translated = key;
            EXPECT_FALSE(translated.empty()) << table.code << ": " << key;
            EXPECT_EQ(translated.contains("{}"), key.contains("{}")) << table.code << ": " << key;
        }
    }
}

}  // namespace
}  // namespace kelvoran::lang
