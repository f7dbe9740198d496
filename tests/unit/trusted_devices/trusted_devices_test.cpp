#include <gmock/gmock.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/message.h"
#include "rt/file.h"
#include "support/temp_config.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/client.h"
#include "trusted_devices/config.h"
#include "trusted_devices/host.h"
#include "trusted_devices/policy.h"
#include "vadro_common/config/password_security.h"

namespace kelvoran::trusted_devices {
namespace {

namespace crypto = vadro_common::crypto;
using support::error_of;
using support::must;
using testing::HasSubstr;
using testing::Not;
using vadro_common::config::Config;
using vadro_common::config::Config2;
using vadro_common::config::PeerConfig;
using vadro_common::password_security::sealer;

constexpr std::int64_t DAY = 86'400'000;

struct Host : testing::Test {
    Host() {
        Config::set_permanent_password(password);
        Config::set_option("2fa", "first secret");
    }

    host::LoginProof proof(const std::string& device_id, const Bytes& credential) const {
        vadro::Hash hash;
        hash.set_salt(Config::get_effective_permanent_password_salt());
        hash.set_challenge("challenge");
        const Digest h1 = crypto::sha256({password, hash.salt()});
        vadro::LoginRequest request;
        request.set_my_id(device_id);
        request.set_password(crypto::to_bytes(crypto::sha256({crypto::view(h1), hash.challenge()})));
        request.set_trusted_device_v2_supported(true);
        request.set_trusted_device_v2_token(credential);
        return must(host::LoginProof::from_login(request, hash));
    }

    host::Attempt attempt(const std::string& device_id, const Bytes& credential = {}) const {
        return rt::block_on(host::begin(proof(device_id, credential))).value().value();
    }

    Bytes enrol(const std::string& device_id) const {
        return attempt(device_id).finish({.id = device_id, .name = "Ada", .platform = "Mac OS"}).value();
    }

    bool admits(const std::string& device_id, const Bytes& credential) const {
        const auto begun = rt::block_on(host::begin(proof(device_id, credential)));
        return begun && *begun && (*begun)->trusted && (*begun)->check();
    }

    void change_password(const std::string& to) {
        const auto set = [&] { return Config::set_permanent_password(to); };
        ASSERT_TRUE(must(rt::block_on(config::update_auth(config::changes_password(to), set))));
        password = to;
    }

    static void change_option(const std::string& key, const std::string& value) {
        auto options = Config::get_options();
        options[key] = value;
        must(rt::block_on(policy::update_options(options)));
    }

    static nlohmann::json list(std::int64_t now_ms = rt::unix_millis()) {
        return nlohmann::json::parse(
            std::get<authority::Devices>(must(authority::serve(authority::List{}, now_ms))).json);
    }

    support::TempConfig files;
    std::string password = "first password";
};

TEST_F(Host, ACredentialReplacesTheCodeAcrossRestarts) {
    const host::Attempt first = attempt("laptop");
    EXPECT_FALSE(first.trusted);
    EXPECT_EQ(first.second_factor, "first secret");
    const Bytes credential = enrol("laptop");
    EXPECT_EQ(credential.size(), 32);

    files.restart();
    config::tidy_grants();
    EXPECT_TRUE(admits("laptop", credential));
    EXPECT_TRUE(admits("laptop", credential));
    EXPECT_EQ(list().at(0).at("device"), (nlohmann::json{{"id", "laptop"}, {"name", "Ada"}, {"platform", "Mac OS"}}));
    EXPECT_EQ(list().at(0).at("id"), crypto::sha256(credential));
    EXPECT_THAT(must(rt::read_file(Config::file_("2"))), Not(HasSubstr("\"laptop")));
    EXPECT_TRUE(vadro_common::config::looks_sealed(must(Config2::get_trusted_device_stores()).grants));
}

TEST_F(Host, RefusesForgedBorrowedAndReplacedCredentials) {
    const Bytes replaced = enrol("laptop");
    const Bytes credential = enrol("laptop");
    enrol("tablet");
    EXPECT_FALSE(admits("laptop", crypto::random_bytes(32)));
    EXPECT_FALSE(admits("laptop", crypto::to_bytes(crypto::sha256(credential)))) << "the listed id is no credential";
    EXPECT_FALSE(admits("tablet", credential));
    EXPECT_FALSE(admits("laptop", replaced));
    EXPECT_TRUE(admits("laptop", credential));

    vadro::LoginRequest request;
    request.set_trusted_device_v2_token("short");
    EXPECT_EQ(error_of(host::LoginProof::from_login(request, {})), "Invalid trusted-device credential");
    EXPECT_EQ(request.trusted_device_v2_token(), "");
}

TEST_F(Host, TheGrantsKeepWhatControllersSayOfThemselvesWithinBounds) {
    // Control characters take six bytes each in the grants' JSON.
    const auto device = [](int number) {
        return Device{.id = std::to_string(number) + std::string(1000, '\x01'),
                      .name = std::string(Device::LONGEST_NAME - 1, '\x01') + "\xC3\xA9" + std::string(100'000, '\x01'),
                      .platform = std::string(20'000, '\x01')};
    };
    const auto cut = [](const nlohmann::json& grant) {
        const auto& kept = grant.at("device");
        return std::tuple(kept.at("id").get<std::string>().size(), kept.at("name").get<std::string>().size(),
                          kept.at("platform").get<std::string>().size());
    };
    const auto no_half_character = std::tuple(Device::LONGEST_ID, Device::LONGEST_NAME - 1, Device::LONGEST_PLATFORM);

    const Bytes credential = attempt(device(0).id).finish(device(0)).value();
    EXPECT_TRUE(admits(device(0).id, credential));
    EXPECT_EQ(cut(list().at(0)), no_half_character);

    // Beyond their number the oldest give way, whatever their place in the list: here 1 to 5, and then 6.
    Grants grants = must(GrantsStorage::lock().read());
    for (int number = 1; number <= 105; ++number) {
        grants.add({.id = crypto::sha256(std::to_string(number)),
                    .device = device(number),
                    .created_at = number <= 5 ? -number : number,
                    .expires_at = rt::unix_millis() + DAY});
    }
    must(GrantsStorage::lock().write(grants));
    const nlohmann::json listed = list();
    ASSERT_EQ(listed.size(), Grants::MOST_RECORDS);
    EXPECT_EQ(listed.at(0).at("device").at("id"), device(0).kept().id);
    EXPECT_EQ(listed.at(1).at("device").at("id"), device(7).kept().id);
    for (const auto& grant : listed) EXPECT_EQ(cut(grant), no_half_character);
    EXPECT_LT(std::filesystem::file_size(Config::file_("2")), 512U << 10);
    EXPECT_TRUE(admits(device(0).id, credential));
}

TEST_F(Host, AControllerThatKeepsNoCredentialsGetsNoAttempt) {
    host::LoginProof legacy = proof("laptop", {});
    legacy.supports_credentials = false;
    EXPECT_FALSE(rt::block_on(host::begin(legacy)).value());
}

TEST_F(Host, AGrantExpiresUnlessRenewed) {
    const Bytes renewed = enrol("laptop");
    const Bytes lapsed = enrol("tablet");
    const std::int64_t now = rt::unix_millis();
    must(authority::serve(authority::Renew{{crypto::sha256(renewed)}}, now + 20 * DAY));
    must(authority::serve(authority::Renew{{crypto::sha256(lapsed)}}, now + 30 * DAY));  // too late

    const nlohmann::json left = list(now + 49 * DAY);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0]["expires_at"], now + 50 * DAY);
    EXPECT_TRUE(admits("laptop", renewed));
    EXPECT_FALSE(admits("tablet", lapsed));

    // A term that began long ago has run out by the time of a login.
    must(authority::serve(authority::Renew{{crypto::sha256(renewed)}}, now - 31 * DAY));
    EXPECT_FALSE(admits("laptop", renewed));
}

TEST_F(Host, TheTermFollowsItsOptionButNeverGrowsByItself) {
    const Bytes credential = enrol("laptop");
    change_option("trusted-device-expiration-days", "0");
    EXPECT_TRUE(list().at(0).at("expires_at").is_null());
    change_option("trusted-device-expiration-days", "1");
    change_option("trusted-device-expiration-days", "4294967295");
    EXPECT_TRUE(admits("laptop", credential));
    EXPECT_TRUE(list(rt::unix_millis() + DAY).empty());
}

TEST_F(Host, RemovalAndClearingReachLoginsUnderWay) {
    const Bytes removed = enrol("laptop");
    const Bytes kept = enrol("tablet");
    const host::Attempt trusted = attempt("laptop", removed);
    const host::Attempt enrolling = attempt("phone");

    must(rt::block_on(authority::request(authority::Remove{{crypto::sha256(removed)}})));
    EXPECT_FALSE(trusted.check());
    EXPECT_FALSE(admits("laptop", removed));
    EXPECT_TRUE(admits("tablet", kept));

    must(rt::block_on(authority::request(authority::Clear{})));
    EXPECT_FALSE(admits("tablet", kept));
    EXPECT_FALSE(enrolling.finish({.id = "phone"}));
}

TEST_F(Host, APasswordChangeRevokesForGood) {
    const Bytes credential = enrol("laptop");
    change_password("first password");
    EXPECT_TRUE(admits("laptop", credential));

    const host::LoginProof checked_before = proof("thief", {});
    const host::Attempt begun_before = attempt("thief");
    change_password("second password");
    EXPECT_FALSE(rt::block_on(host::begin(checked_before)).error().unavailable);
    EXPECT_FALSE(begun_before.finish({.id = "thief"}).error().unavailable);

    change_password("first password");
    EXPECT_FALSE(admits("laptop", credential));
}

TEST_F(Host, GrantsFallWithTheSettingsHoweverThoseChange) {
    const std::function<void()> changes[] = {
        [] { change_option("2fa", "second secret"); },
        [] {
            change_option("enable-trusted-devices", "N");
            change_option("enable-trusted-devices", "Y");
        },
        [] { Config::set_option("2fa", "third secret"); },
        [] { Config::set_id("another id"); },
        [this] { Config::set_permanent_password(password = "behind its back"); },
    };
    for (const auto& change : changes) {
        const Bytes credential = enrol("laptop");
        change_option("enable-trusted-devices", "Y");
        change_option("enable-audio", "N");
        EXPECT_TRUE(admits("laptop", credential));
        change();
        EXPECT_FALSE(admits("laptop", credential));
    }
}

TEST_F(Host, ADamagedStoreAdmitsNobodyUntilItIsReplaced) {
    enrol("laptop");
    const std::string stored = must(Config2::get_trusted_device_stores()).grants;
    const std::string in_the_clear = sealer().decrypt_vec_or_original(stored).value;
    for (const std::string& damage : {in_the_clear, sealer().seal_to_text("{}"), sealer().seal_to_text("not JSON"),
                                      vadro_common::config::Sealer(vadro_common::config::key_of_identity("elsewhere"))
                                          .seal_to_text(in_the_clear)}) {
        const Bytes credential = enrol("laptop");
        const host::Attempt under_way = attempt("laptop", credential);
        must(Config2::set_trusted_devices_v2(damage));
        config::tidy_grants();

        EXPECT_TRUE(rt::block_on(host::begin(proof("laptop", credential))).error().unavailable);
        EXPECT_TRUE(under_way.check().error().unavailable);
        EXPECT_TRUE(under_way.finish({.id = "laptop"}).error().unavailable);
        must(authority::serve(authority::Clear{}, 0));
        EXPECT_FALSE(admits("laptop", credential));
    }
}

TEST_F(Host, MalformedGrantsDoNotStandInTheWayOfANewPassword) {
    for (const char* settings : {"trusted_devices_v2 = 7", "trusted_devices_v2 = 'garbage'"}) {
        const Bytes credential = enrol("laptop");
        std::ofstream(Config::file_("2")) << settings;
        EXPECT_FALSE(admits("laptop", credential));
        change_password(password + "!");
        change_option("2fa", password);
    }
    EXPECT_TRUE(admits("laptop", enrol("laptop")));
}

TEST_F(Host, DamageHoldsBackANewPasswordUntilWhatCouldBeReadIsAccepted) {
    const Bytes credential = enrol("laptop");
    std::ofstream(Config::file_("2")) << "not = = toml";
    EXPECT_FALSE(admits("laptop", credential));
    // What could be read may hold grants that a new password must revoke, and the file is not written until then.
    const std::string changed = password + "!";
    EXPECT_FALSE(rt::block_on(config::update_auth(config::changes_password(changed),
                                                  [&] { return Config::set_permanent_password(changed); })));
    EXPECT_TRUE(config::changes_password(changed));  // the password before still holds
    EXPECT_FALSE(Config::set_option("unrelated", "Y"));

    EXPECT_TRUE(Config2::accept_damage());
    change_password(changed);
    change_option("2fa", password);
    EXPECT_TRUE(admits("laptop", enrol("laptop")));
}

TEST_F(Host, GrantsTravelWithTheSyncedRecords) {
    const Bytes credential = enrol("laptop");
    const Config identity = Config::get();
    const Config2 settings = must(Config2::get_for_sync());

    const support::TempConfig other_process;
    must(config::sync_config(identity, settings));
    EXPECT_TRUE(admits("laptop", credential));
}

TEST_F(Host, TidyingEmptiesTheEarlierStoreButMakesNoNewOne) {
    config::tidy_grants();
    EXPECT_FALSE(must(Config2::has_trusted_devices_v2()));
    must(Config2::sync_trusted_devices({.trusted_devices = "hardware ids"}));
    config::tidy_grants();
    EXPECT_EQ(must(Config2::get_trusted_device_stores()).legacy, "");
}

TEST_F(Host, WhatTheUuidSealedIsSealedAgainAsTheHostStartsAndStillAdmits) {
    const auto byte_list = [](std::string_view text) {
        return nlohmann::json(std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    const std::string secret(20, 's');
    Config::set_option("2fa", nlohmann::json{{"name", "me"},
                                             {"secret", byte_list(support::sealed_by_the_uuid("00", secret))},
                                             {"digits", 6},
                                             {"created_at", 0}}
                                  .dump());
    Config::set_option(
        "bot", nlohmann::json{{"token", byte_list(support::sealed_by_the_uuid("00", "t0k"))}, {"chat_id", "7"}}.dump());
    const Bytes credential = enrol("laptop");
    const std::string grants =
        sealer().decrypt_vec_or_original(must(Config2::get_trusted_device_stores()).grants).value;
    must(Config2::set_trusted_devices_v2(support::sealed_by_the_uuid("00", grants)));

    const auto sealed_member = [](const char* option, const char* member) {
        const auto bytes =
            nlohmann::json::parse(Config::get_option(option)).at(member).get<std::vector<std::uint8_t>>();
        return std::string(bytes.begin(), bytes.end());
    };
    for (int run = 0; run < 2; ++run) {
        files.restart();
        config::tidy_grants();
        for (const std::string& stored : {sealed_member("2fa", "secret"), sealed_member("bot", "token"),
                                          must(Config2::get_trusted_device_stores()).grants}) {
            EXPECT_TRUE(vadro_common::config::looks_sealed(stored)) << stored;
            EXPECT_FALSE(support::the_uuid_opens(stored)) << stored;
        }
        EXPECT_EQ(sealer().decrypt_vec_or_original(sealed_member("2fa", "secret")).value, secret);
        EXPECT_TRUE(admits("laptop", credential)) << run;
    }
}

struct Controller : testing::Test {
    static client::Session connect(const Bytes& key) { return must(client::Session::create("7", true, key)).value(); }

    static Result<void> answer(client::Session& session, const Bytes& token) {
        vadro::LoginResponse response;
        response.mutable_peer_info()->set_hostname("desk");
        response.set_trusted_device_v2_supported(true);
        response.set_trusted_device_v2_token(token);
        return rt::block_on(session.respond(response));
    }

    support::TempConfig files;
    const Bytes host_key = Bytes(32, 'k');
    const Bytes credential = Bytes(32, 'c');
};

TEST_F(Controller, KeepsOnlyACredentialThatItAskedFor) {
    client::Session session = connect(host_key);
    must(answer(session, credential));
    EXPECT_TRUE(session.host_supports);
    session.trust_requested = true;
    EXPECT_FALSE(answer(session, "short"));
    EXPECT_FALSE(must(session.login()));

    session.trust_requested = true;
    must(answer(session, credential));
    must(answer(session, ""));
    files.restart();
    EXPECT_EQ(must(connect(host_key).login()), credential);
    EXPECT_THAT(must(rt::read_file(PeerConfig::path("7"))), Not(testing::ContainsRegex("cccccc|Y2NjY2Nj")));
}

TEST_F(Controller, ShowsItOnlyToItsIssuerOnASecuredLink) {
    client::Session session = connect(host_key);
    session.trust_requested = true;
    must(answer(session, credential));

    EXPECT_FALSE(must(connect(Bytes(32, 'x')).login()));
    EXPECT_FALSE(must(client::Session::create("7", false, host_key)));
    EXPECT_FALSE(must(client::Session::create("7", true, std::nullopt)));
    EXPECT_FALSE(client::Session::create("7", true, "k"));
}

TEST_F(Controller, ReportsAnUnusableCredential) {
    must(PeerConfig::set_trusted_device_v2("7", host_key + credential, {}));
    EXPECT_EQ(error_of(connect(host_key).login()), "Could not decrypt trusted-device credential");
    must(PeerConfig::set_trusted_device_v2("7", sealer().seal_to_text(host_key), {}));
    EXPECT_EQ(error_of(connect(host_key).login()), "Invalid stored trusted-device credential");
}

}  // namespace
}  // namespace kelvoran::trusted_devices
