#include <thread>

#include "fixture.h"
#include "vadro_common/config/format/record_file.h"
#include "vadro_common/config/password_security.h"

namespace vadro_common::config {
namespace {

using Identity = ConfigTest;
using platform::NetworkInterface;
using support::sealed_by_the_uuid;
using support::the_uuid_opens;

Result<std::string> no_machine_id() {
    return fail("no machine id");
}

TEST_F(Identity, SurvivesARestartEvenOnOtherHardware) {
    EXPECT_FALSE(Config::get_cached_pk());
    const std::string id = Config::get_id();
    const KeyPair keys = Config::get_key_pair();
    Config::set_key_confirmed(true);
    Config::set_host_key_confirmed("rs.example", true);
    ASSERT_EQ(keys.secret_key.size(), 64);

    config.machine.interfaces = [] { return std::vector<NetworkInterface>(); };
    EXPECT_TRUE(leaves_alone(main_file, [&] {
        config.restart();
        EXPECT_EQ(Config::get_id(), id);
        EXPECT_EQ(Config::get_key_pair(), keys);
        EXPECT_EQ(Config::get_cached_pk(), keys.public_key);
        EXPECT_TRUE(Config::get_key_confirmed() && Config::get_host_key_confirmed("rs.example"));
    }));

    Config::set_key_confirmed(false);
    EXPECT_FALSE(Config::get_host_key_confirmed("rs.example"));
}

TEST_F(Identity, AStoreKeepsTheKeysThatAnotherProcessMade) {
    Config::get_id();
    Store& earlier_process = store();
    config.restart();
    const KeyPair keys = Config::get_key_pair();

    earlier_process.identity.salt();
    config.restart();
    EXPECT_EQ(Config::get_key_pair(), keys);
}

TEST_F(Identity, IdComesFromAPhysicalInterfaceOrTheHostName) {
    std::vector<NetworkInterface> interfaces;
    config.machine.interfaces = [&] { return interfaces; };
    config.restart();
    EXPECT_EQ(Config::get_id(), "");
    EXPECT_FALSE(fs::exists(main_file));

    interfaces = {{.name = "lo"}, {.name = "bridge", .mac = {{2, 0, 0, 0, 1, 2}}}};
    EXPECT_EQ(config.machine.auto_id(), "258");
    interfaces.push_back({.name = "eth0", .mac = {{0x3c, 0x22, 0xfb, 0x12, 0x34, 0x56}}, .is_physical = true});
    EXPECT_EQ(Config::get_id(), "454177878");

    fs::remove(main_file);
    config.presets.builtin = {{"allow-hostname-as-id", "Y"}};
    config.machine.hostname = [] { return "Office Mac mini"; };
    config.restart();
    EXPECT_EQ(Config::get_id(), "Office-Mac-mini");
}

TEST_F(Identity, PlainFieldsAreSealedAtOnceAndThenKeepTheirText) {
    put(main_file, "id = 'front-desk'\npassword = 'hunter-two'");
    EXPECT_EQ(Config::get_id(), "front-desk");
    const std::string sealed = contents(main_file);
    EXPECT_THAT(sealed, testing::MatchesRegex("enc_id = \"00[^-]+\"\npassword = \"00[^-]+\"\nsalt = \"\"\n"
                                              "key_pair = .*\nkey_confirmed = false\n\n.keys_confirmed.\n"));
    Config::set_key_confirmed(true);
    Config::set_key_confirmed(false);
    EXPECT_EQ(contents(main_file), sealed);

    config.restart();
    EXPECT_EQ(Config::get().password, "hunter-two");
}

TEST_F(Identity, ACopyOnAnotherMachineGivesNoSecretAway) {
    put(main_file, "id = 'front-desk'\npassword = 'hunter-two'");
    Config::set_unlock_pin("4-3-2-1");

    config.machine.id = [] { return "another machine"; };
    config.restart();
    EXPECT_THAT(Config::get_id(), testing::MatchesRegex("[0-9]+"));
    EXPECT_FALSE(Config::has_permanent_password());
    EXPECT_EQ(Config::get_effective_permanent_password_salt(), "");
    EXPECT_TRUE(looks_sealed(Config::get_unlock_pin()));
}

TEST_F(Identity, TheUuidThatIsSentOpensNoSecretAndWhatItSealedIsSealedAgain) {
    const std::string salt(32, 's');
    const crypto::Digest h1 = crypto::sha256({"secret", salt});
    const std::string hash = "00" + crypto::base64_encode(crypto::view(h1));
    put(main_file, fmt::format("enc_id = '{}'\npassword = '{}'\nsalt = '{}'", sealed_by_the_uuid("00", "front-desk"),
                               sealed_by_the_uuid("01", hash), salt));
    put(settings_file, fmt::format("unlock_pin = '{}'", sealed_by_the_uuid("00", "4321")));
    put(PeerConfig::path("7"), fmt::format("[options]\nos-password = '{}'", sealed_by_the_uuid("00", "theirs")));

    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(Config::get_id(), "front-desk");
        EXPECT_EQ(Config::get_permanent_password_h1(salt), h1);
        EXPECT_EQ(Config::get_unlock_pin(), "4321");
        EXPECT_EQ(PeerConfig::load("7").options.at("os-password"), "theirs");

        const Config identity = load_record<Config>(main_file).value().value();
        const Config2 settings = load_record<Config2>(settings_file).value().value();
        const PeerConfig peer = load_record<PeerConfig>(PeerConfig::path("7")).value().value();
        for (const std::string& stored :
             {identity.enc_id, identity.password, settings.unlock_pin, peer.options.at("os-password")}) {
            EXPECT_THAT(stored, testing::MatchesRegex("0[01].{40,}"));
            EXPECT_FALSE(the_uuid_opens(stored)) << stored;
        }
        config.restart();
    }
}

TEST_F(Identity, AFileThatCannotBeReadIsNeverStoredOver) {
    const KeyPair keys = Config::get_key_pair();
    Config::set_option("whitelist", "10.0.0.1");
    {
        const Unreadable identity(main_file);
        const Unreadable settings(settings_file);
        config.restart();
        EXPECT_NE(Config::get_key_pair(), keys);
        EXPECT_FALSE(Config::set_permanent_password("new"));
        EXPECT_FALSE(Config::has_permanent_password());
        // Nor does a change take effect that could not be stored.
        EXPECT_EQ(error_of(Config::set_option("enable-audio", "N")), "Failed to load configuration file");
        EXPECT_EQ(Config::get_option("enable-audio"), "");
    }
    // Readable again, but what is in memory is still a stand-in.
    Config::set_key_confirmed(true);
    Config::set_nat_type(2);

    config.restart();
    EXPECT_EQ(Config::get_key_pair(), keys);
    EXPECT_EQ(Config::get_option("whitelist"), "10.0.0.1");
}

TEST_F(Identity, ThePublicKeyStandsInUntilTheMachineHasAnIdentity) {
    const auto real_id = std::exchange(config.machine.id, no_machine_id);
    config.machine.interfaces = [] { return std::vector<NetworkInterface>(); };
    config.restart();
    Config::set_unlock_pin("1234");
    config.restart();
    Config::set_id("front-desk");
    ASSERT_TRUE(Config::set_permanent_password("secret"));
    const auto h1 = Config::get_permanent_password_h1("");
    EXPECT_EQ(get_uuid(), Config::get_key_pair().public_key);

    config.machine.id = real_id;
    config.restart();
    EXPECT_EQ(get_uuid(), MachineIdentity::of(real_id().value()).uuid);
    EXPECT_EQ(Config::get_id(), "front-desk");
    EXPECT_EQ(Config::get_unlock_pin(), "1234");
    EXPECT_EQ(Config::get_permanent_password_h1(""), h1);
}

TEST_F(Identity, RacingFirstUsesAgreeWithTheFile) {
    std::array<std::pair<std::string, KeyPair>, 8> seen;
    {
        std::vector<std::jthread> threads;
        for (auto& slot : seen) threads.emplace_back([&slot] { slot = {Config::get_salt(), Config::get_key_pair()}; });
    }
    config.restart();
    EXPECT_THAT(seen, testing::Each(std::pair(Config::get().salt, Config::get().key_pair)));
}

TEST_F(Identity, ReplacingTheRecordDropsTheCachedKeyOnlyIfItChanged) {
    Config::get_key_pair();
    Config record = Config::get();
    EXPECT_FALSE(Config::set(record));
    record.key_confirmed = true;
    EXPECT_TRUE(Config::set(record));
    EXPECT_TRUE(Config::get_cached_pk());

    record.key_pair = {.secret_key = "secret", .public_key = "public"};
    EXPECT_TRUE(Config::set(record));
    EXPECT_FALSE(Config::get_cached_pk());
    EXPECT_EQ(Config::get_key_pair(), record.key_pair);
}

TEST(MachineIdentity, IsStableAndHidesTheMachineIdAndTheKey) {
    const auto machine_id = platform::machine_id();
    if (!machine_id) GTEST_SKIP() << machine_id.error().message();
    const MachineIdentity identity = MachineIdentity::of(*machine_id);
    const std::string& uuid = identity.uuid;
    EXPECT_THAT(uuid, testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_THAT(*machine_id, Not(HasSubstr(uuid.substr(0, 8))));
    EXPECT_EQ(MachineIdentity::of(*machine_id).uuid, uuid);
    EXPECT_NE(identity.sealing_key, key_of_identity(uuid));
}

TEST(NetworkInterfaces, LoopbackHasItsAddressButNoHardware) {
    const auto interfaces = platform::network_interfaces();
    const auto loopback = std::ranges::find(interfaces, "lo", &NetworkInterface::name);
    ASSERT_NE(loopback, interfaces.end());
    EXPECT_THAT(loopback->addresses, testing::Contains("127.0.0.1"));
    EXPECT_FALSE(loopback->mac || loopback->is_physical);
}

}  // namespace
}  // namespace vadro_common::config
