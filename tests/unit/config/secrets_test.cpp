#include "fixture.h"
#include "vadro_common/config/password_security.h"
#include "vadro_common/config/permanent_password.h"

namespace vadro_common::config {
namespace {

using Secrets = ConfigTest;
using namespace password_security;

crypto::Digest h1(std::string_view password, std::string_view salt) {
    return crypto::sha256(std::string(password).append(salt));
}

TEST(Sealer, OpensItsOwnValuesAndLeavesOthersAsTheyAre) {
    const std::string identity(32, 'a');
    const Sealer sealer(key_of_identity(identity + "tail"), {key_of_identity("former")});
    const std::string legacy_box = crypto::secretbox_seal("old", {}, *crypto::from_bytes<crypto::Key>(identity));
    const std::string foreign = Sealer(key_of_identity("elsewhere")).seal_to_text("theirs");
    const std::string sealed_before = Sealer(key_of_identity("former")).seal_to_text("before");

    const struct {
        std::string stored, value;
        bool decrypted, should_store;
    } cases[] = {
        {sealer.encrypt_str_or_original("new"), "new", true, false},
        {"00" + crypto::base64_encode(legacy_box), "old", true, false},
        {sealed_before, "before", true, true},
        {foreign, foreign, false, false},
        {"", "", false, false},
        {"plain", "plain", false, true},
        {"00YWJj", "00YWJj", false, true},
    };
    for (const auto& [stored, value, decrypted, should_store] : cases) {
        const Opened opened = sealer.decrypt_str_or_original(stored);
        EXPECT_EQ(std::tie(opened.value, opened.decrypted, opened.should_store),
                  std::tie(value, decrypted, should_store));
    }
    EXPECT_NE(sealer.seal("same"), sealer.seal("same"));
    EXPECT_EQ(sealer.encrypt_str_or_original(foreign), foreign);
    const std::string sealed_again = sealer.keep_encrypted_storage_if_plaintext_unchanged("before", sealed_before);
    EXPECT_EQ(sealer.decrypt_str_or_original(sealed_again).value, "before");
    EXPECT_EQ(sealer.keep_encrypted_storage_if_plaintext_unchanged("before", sealed_again), sealed_again);
}

TEST(Sealer, DropsAnOverlongSecretAndSaysSo) {
    const Sealer sealer(key_of_identity("identity"));
    std::string longest;
    for (int i = 0; i < 128; ++i) longest += "é";
    EXPECT_EQ(sealer.decrypt_str_or_original(sealer.encrypt_str_or_original(longest)).value, longest);
    EXPECT_EQ(sealer.encrypt_vec_or_original(longest), "");

    testing::internal::CaptureStderr();
    EXPECT_EQ(sealer.encrypt_str_or_original(longest + "x"), "");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("more than 128 characters"));
}

TEST_F(Secrets, NoneIsInTheFilesInTheClear) {
    const Socks5Server proxy{.proxy = "socks5://proxy", .username = "me", .password = "secret-proxy"};
    const PeerConfig peer{.password = "secret-hash", .options = {{"os-password", "secret-os"}}};
    Config::set_id("secret-id");
    Config::set_permanent_password("secret-password");
    Config::set_unlock_pin("secret-pin");
    Config::set_socks(proxy);
    peer.store("7");

    for (const fs::path& file : {main_file, settings_file, PeerConfig::path("7")}) {
        EXPECT_THAT(contents(file), Not(HasSubstr("secret-")));
        EXPECT_THAT(contents(file), Not(HasSubstr("115, 101, 99, 114, 101, 116")));
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    config.restart();
    EXPECT_EQ(Config::get_unlock_pin(), "secret-pin");
    EXPECT_EQ(Config::get_socks(), proxy);
    EXPECT_EQ(PeerConfig::load("7").password, peer.password);
    EXPECT_EQ(PeerConfig::load("7").options, peer.options);
}

TEST_F(Secrets, OnesFoundInTheClearAreSealedOnFirstUse) {
    put(settings_file, "unlock_pin = 'secret-pin'\nsocks = ['proxy', 'me', 'secret-proxy']");
    put(PeerConfig::path("7"), "[options]\nrdp_password = 'secret-rdp'");
    EXPECT_EQ(Config::get_socks()->password, "secret-proxy");
    EXPECT_EQ(PeerConfig::load("7").options.at("rdp_password"), "secret-rdp");

    const std::string settings = contents(settings_file);
    EXPECT_THAT(settings + contents(PeerConfig::path("7")), Not(HasSubstr("secret-")));
    EXPECT_TRUE(leaves_alone(PeerConfig::path("7"), [] { PeerConfig::load("7"); }));
    Config::set_nat_type(1);
    Config::set_nat_type(0);
    EXPECT_EQ(contents(settings_file), settings);
}

TEST_F(Secrets, TheTraceOfTheIdentityHoldsNone) {
    put(main_file, "id = '7'\npassword = 'secret-password'\nsalt = 'secret-salt'\nkey_pair = [[75, 69, 89, 33], [1]]");
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // The log filter is read once, so this needs a new process.
    const auto load_and_exit = [&] {
        Config::get();
        fs::remove_all(main_file.parent_path().parent_path());
        std::_Exit(0);
    };
    ::setenv("PAVRINEL_LOG", "trace", 1);
    EXPECT_EXIT(load_and_exit(), testing::ExitedWithCode(0),
                testing::AllOf(HasSubstr("Config { id: 7"), Not(testing::ContainsRegex("secret-|KEY!|S0VZIQ|75, 69"))));
    ::unsetenv("PAVRINEL_LOG");
}

TEST_F(Secrets, PermanentPasswordIsAHashThatPinsItsSalt) {
    EXPECT_FALSE(Config::has_permanent_password());
    ASSERT_TRUE(Config::set_permanent_password("secret"));
    config.restart();
    const auto [storage, salt] = Config::get_local_permanent_password_storage_and_salt();
    EXPECT_THAT(storage, testing::MatchesRegex("01.{116}"));
    EXPECT_THAT(salt, testing::MatchesRegex("[2-9a-kmnp-z]{32}"));
    EXPECT_FALSE(Config::set_salt("other"));
    EXPECT_EQ(Config::get_effective_permanent_password_salt(), salt);
    EXPECT_EQ(Config::get_permanent_password_h1(salt), h1("secret", salt));

    ASSERT_TRUE(Config::set_permanent_password(""));
    EXPECT_FALSE(Config::has_permanent_password());
    EXPECT_TRUE(Config::set_salt("other"));
}

TEST_F(Secrets, AFailedWriteLeavesTheOldPassword) {
    ASSERT_TRUE(Config::set_permanent_password("old"));
    const Config before = Config::get();
    fs::remove_all(main_file.parent_path());
    put(main_file.parent_path(), "a file where the folder should be");
    EXPECT_FALSE(Config::set_permanent_password("new"));
    EXPECT_EQ(Config::get(), before);
}

TEST_F(Secrets, AnUnusablePasswordAdmitsNobodyAndIsClearedInTheFile) {
    config.presets.hard = {{"password", "preset"}};
    config.restart();
    const StorageAndSalt cases[] = {
        {permanent_password::encode_storage(h1("a", ""), sealer()), ""},
        {"01" + crypto::base64_encode(sealer().seal("no hash")), "salt"},
        {Sealer(key_of_identity("elsewhere")).seal_to_text("a"), "salt"},
    };
    for (const auto& [storage, salt] : cases) {
        Config::set({.id = "7", .password = storage, .salt = salt});
        EXPECT_FALSE(Config::has_permanent_password());
        EXPECT_THAT(contents(main_file), HasSubstr("password = \"\"\nsalt = \"\""));
    }
}

TEST_F(Secrets, AHashThatThisMachineCannotOpenAdmitsNobodyAndIsKeptForTheMachineThatCan) {
    ASSERT_TRUE(Config::set_permanent_password("secret"));
    const auto [storage, salt] = Config::get_local_permanent_password_storage_and_salt();
    const auto this_machine = std::exchange(config.machine.id, [] { return "a cloned machine"; });

    testing::internal::CaptureStderr();
    config.restart();
    EXPECT_FALSE(Config::has_permanent_password());
    EXPECT_FALSE(Config::get_permanent_password_h1(salt)) << "the stored text would be the password";
    EXPECT_EQ(Config::get_effective_permanent_password_salt(), "");
    EXPECT_FALSE(Config::set_salt("other"));
    Config::set_key_confirmed(true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, testing::ContainsRegex("WARN .*permanent password.*another machine identity"));
    EXPECT_EQ(log.find("another machine identity"), log.rfind("another machine identity")) << log;
    EXPECT_EQ(Config::get_local_permanent_password_storage_and_salt().storage, storage);
    EXPECT_THAT(contents(main_file), HasSubstr(fmt::format("password = \"{}\"\nsalt = \"{}\"", storage, salt)));

    config.machine.id = this_machine;
    config.restart();
    EXPECT_EQ(Config::get_permanent_password_h1(salt), h1("secret", salt));

    const std::string plain = "01" + crypto::base64_encode(std::string(64, 'p'));
    Config::set({.id = "7", .password = plain});
    EXPECT_EQ(Config::get_permanent_password_h1(salt), h1(plain, salt)) << "a plain password may begin so too";
}

TEST_F(Secrets, APresetPasswordHoldsUntilTheUserSetsAnother) {
    const std::string hashed = "00" + crypto::base64_encode(crypto::view(h1("preset", "pepper")));
    for (const OptionMap& preset : {OptionMap{{"password", "preset"}}, {{"password", hashed}, {"salt", "pepper"}}}) {
        config.presets.hard = preset;
        config.restart();
        const std::string salt = Config::get_effective_permanent_password_salt();
        EXPECT_EQ(Config::get_permanent_password_h1(salt), h1("preset", salt));
        EXPECT_TRUE(Config::set_permanent_password("preset") && Config::is_using_preset_password());
        EXPECT_TRUE(Config::set_permanent_password("mine") && !Config::is_using_preset_password());
        EXPECT_TRUE(Config::set_permanent_password("") && Config::is_using_preset_password());
    }
    config.presets.hard = {{"password", "not a hash"}, {"salt", "pepper"}};
    config.restart();
    EXPECT_FALSE(Config::has_permanent_password());
    EXPECT_EQ(Config::get_effective_permanent_password_salt(), "");
}

TEST_F(Secrets, ACustomClientCanLockThem) {
    Config::set_unlock_pin("1234");
    config.presets.builtin = {{"disable-change-permanent-password", "Y"}, {"disable-unlock-pin", "Y"}};
    config.restart();
    EXPECT_FALSE(Config::set_permanent_password("mine"));
    Config::set_unlock_pin("5678");
    EXPECT_EQ(Config::get_unlock_pin(), "");
    EXPECT_EQ(Config2::get().unlock_pin, "1234");
}

TEST_F(Secrets, OneTimePasswordFollowsTheOptionsAtItsRenewal) {
    const std::string first = temporary_password();
    EXPECT_THAT(first, testing::MatchesRegex("[2-9a-kmnp-z]{6}"));
    Config::set_options({{"temporary-password-length", "10"}, {"allow-numeric-one-time-password", "Y"}});
    EXPECT_EQ(temporary_password(), first);
    update_temporary_password();
    EXPECT_THAT(temporary_password(), testing::MatchesRegex("[0-9]{10}"));
}

TEST_F(Secrets, PolicyFollowsTheOptions) {
    EXPECT_TRUE(approve_mode() == ApproveMode::Both && has_valid_password() && permanent_enabled());
    Config::set_options({{"verification-method", "use-permanent-password"}, {"allow-hide-cm", "Y"}});
    EXPECT_FALSE(has_valid_password() || hide_cm());
    Config::set_permanent_password("secret");
    Config::set_option("approve-mode", "password");
    EXPECT_TRUE(has_valid_password() && hide_cm());
    Config::set_option("verification-method", "use-temporary-password");
    EXPECT_FALSE(permanent_enabled() || hide_cm());
}

}  // namespace
}  // namespace vadro_common::config
