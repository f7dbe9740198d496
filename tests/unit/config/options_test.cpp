#include "fixture.h"
#include "rt/text.h"
#include "vadro_common/built_in.h"

namespace vadro_common::config {
namespace {

using Options = ConfigTest;

TEST_F(Options, LayersResolveInOrder) {
    put(settings_file, "[options]\nforced = 'user'\nblank = 'user'\nchosen = 'user'");
    config.presets.general = {.forced = {{"forced", "forced"}, {"blank", ""}},
                              .defaults = {{"forced", "default"}, {"chosen", "default"}, {"left", "default"}}};
    config.restart();
    const OptionMap expected = {{"forced", "forced"}, {"blank", ""}, {"chosen", "user"}, {"left", "default"}};
    EXPECT_EQ(Config::get_options(), expected);
    for (const auto& [key, value] : expected) EXPECT_EQ(Config::get_option(key), value);

    EXPECT_TRUE(leaves_alone(settings_file, [] {
        Config::set_option("chosen", "user");
        Config::set_option("left", "default");
        Config::set_option("unknown", "");
    }));
    Config::set_option("forced", "mine");
    Config::set_option("chosen", "default");
    EXPECT_EQ(Config2::get().options, (OptionMap{{"blank", "user"}}));

    Config::set_options({{"forced", "mine"}, {"left", "default"}, {"chosen", ""}});
    config.restart();
    EXPECT_EQ(Config2::get().options, (OptionMap{{"chosen", ""}}));
}

TEST(Option2Bool, OptInKeysNeedYAndOthersNeedN) {
    for (const char* key : {"allow-anything", "stop-service", "direct-server", "force-always-relay"}) {
        EXPECT_TRUE(option2bool(key, "Y") && !option2bool(key, "y") && !option2bool(key, "")) << key;
    }
    for (const char* key : {"enable-keyboard", "approve-mode"}) {
        EXPECT_TRUE(!option2bool(key, "N") && option2bool(key, "n") && option2bool(key, "")) << key;
    }
}

TEST_F(Options, LocalOnesHaveTheirOwnLayersAndFixUps) {
    config.presets.local.defaults = {{"lang", "br"}};
    config.restart();
    EXPECT_EQ(get_local_option("lang"), "pt-br");
    LocalConfig::set_option("lang", "default");
    config.restart();
    EXPECT_EQ(get_local_option("lang"), "");

    EXPECT_EQ(get_local_option("enable-webrtc"), "");
    Config::set_option("custom-rendezvous-server", "private.example");
    EXPECT_EQ(get_local_option("enable-webrtc"), "N");
    LocalConfig::set_option("enable-webrtc", "Y");
    EXPECT_EQ(get_local_option("enable-webrtc"), "Y");
}

TEST(IsPublic, NeedsTheDomainAsTheHostOrItsParent) {
    const auto test = [](const char* form) {
        return is_public(fmt::format(fmt::runtime(form), built_in::PUBLIC_DOMAIN));
    };
    for (const char* form : {"{}", "RS.{}.", "rs.{}:21116", "https://a.{}/x"}) EXPECT_TRUE(test(form)) << form;
    for (const char* form : {"", "not{}", "{}.example", "http://{}@example", "example/.{}"})
        EXPECT_FALSE(test(form)) << form;
}

TEST(IsPlaceholder, NeedsTheReservedDomainAsTheHostOrItsParent) {
    for (const char* server : {"none.invalid", "NONE.invalid.:21116", "invalid", "https://a.b.invalid/x"})
        EXPECT_TRUE(is_placeholder(server)) << server;
    for (const char* server :
         {"", "invalid.example", "notinvalid", "127.0.0.1", "[::1]:21116", "http://x.invalid@example"})
        EXPECT_FALSE(is_placeholder(server)) << server;
}

// They are services of others that a host reaches by itself, so a placeholder would fail for every user.
TEST(BuiltIn, PublicServicesOfOthersAreRealAddresses) {
    EXPECT_TRUE(built_in::TELEGRAM_API.starts_with("https://")) << built_in::TELEGRAM_API;
    EXPECT_FALSE(is_placeholder(built_in::TELEGRAM_API)) << built_in::TELEGRAM_API;
    const auto stun_servers = rt::split(built_in::STUN_SERVERS, ',');
    EXPECT_EQ(stun_servers.size(), 4u);
    for (const auto server : stun_servers) {
        EXPECT_FALSE(is_placeholder(server)) << server;
        const auto port = rt::split_once(server, ":").value_or(rt::TextPair{}).second;
        EXPECT_GT(rt::parse<std::uint16_t>(port).value_or(0), 0) << server;
    }
}

TEST_F(Options, RendezvousServerIsTheCustomThenTheFastestThenTheListed) {
    Config::set_option("rendezvous-servers", "10.0.0.1,relay,,10.0.0.2:1");
    EXPECT_THAT(Config::get_rendezvous_servers(), ElementsAre(built_in::RENDEZVOUS_SERVER));
    Config2::set({.serial = 4, .options = Config::get_options()});
    EXPECT_THAT(Config::get_rendezvous_servers(), ElementsAre("10.0.0.1", "10.0.0.2:1"));

    Config::update_latency("10.0.0.2:1", -1);
    EXPECT_EQ(get_online_state(), -1);
    EXPECT_EQ(Config::get_rendezvous_server(), "10.0.0.1:21116");
    Config::update_latency("10.0.0.2:1", 12'000);
    Config::update_latency("10.0.0.1", 30'000);
    EXPECT_EQ(get_online_state(), 30'000);
    config.restart();
    EXPECT_EQ(Config::get_rendezvous_server(), "10.0.0.2:1");

    Config::set_option("custom-rendezvous-server", "mine");
    EXPECT_EQ(Config::get_rendezvous_server(), "mine:21116");
    EXPECT_THAT(Config::get_rendezvous_servers(), ElementsAre("mine"));
}

TEST_F(Options, ProxyIsTheForcedThenTheStoredThenTheDefault) {
    EXPECT_EQ(Config::get_network_type(), NetworkKind::Direct);
    config.presets.general.defaults = {{"proxy-url", "default"}, {"proxy-username", "me"}, {"proxy-password", ""}};
    config.restart();
    EXPECT_EQ(Config::get_network_type(), NetworkKind::Proxied);
    Config::set_socks(Config::get_socks());
    EXPECT_FALSE(Config2::get().socks);
    Config::set_socks(Socks5Server{.proxy = "mine"});
    EXPECT_EQ(Config::get_socks()->proxy, "mine");

    config.presets.general.forced = {{"proxy-url", "forced"}};
    config.restart();
    Config::set_socks(std::nullopt);
    EXPECT_EQ(Config::get_socks(), Socks5Server{.proxy = "forced"});
    EXPECT_EQ(Config2::get().socks->proxy, "mine");
}

struct CustomClient : testing::Test {
    crypto::SignKeyPair keys = crypto::SignKeyPair::generate();
    std::string verifying_key = crypto::base64_encode(crypto::view(keys.public_key));

    std::string signed_text(std::string_view json) const {
        return crypto::base64_encode(crypto::sign(json, keys.secret_key)) + "\n";
    }
};

TEST_F(CustomClient, SettingsAreSortedIntoTheirFamilies) {
    const support::TempDir bundle;
    put(bundle / "custom.txt", signed_text(R"({
        "app-name": "Acme Desk", "conn-type": "outgoing", "disable-tcp-listen": true,
        "override-settings": {"register-device": "N", "lang": "fr", "enable-audio": false},
        "default-settings": {"register-device": "Y", "touch-mode": "Y", "key": "k", "my_key": "last", "my-key": "first"}
    })"));
    const Presets presets = Presets::load(bundle / "custom.txt", verifying_key);

    const auto with_unknown = [](OptionMap map) {
        map.insert({{"my_key", "last"}, {"my-key", "last"}});
        return map;
    };
    EXPECT_EQ(presets.app_name, "Acme Desk");
    EXPECT_EQ(presets.hard, (OptionMap{{"conn-type", "outgoing"}}));
    EXPECT_EQ(presets.builtin, with_unknown({{"register-device", "N"}}));
    EXPECT_EQ(presets.display.defaults, with_unknown({{"touch-mode", "Y"}}));
    EXPECT_EQ(presets.general.defaults, with_unknown({{"key", "k"}}));
    EXPECT_EQ(presets.local.defaults, with_unknown({}));
    EXPECT_EQ(presets.local.forced, (OptionMap{{"lang", "fr"}}));
    EXPECT_EQ(presets.general.forced, OptionMap{});
}

TEST_F(CustomClient, IsRejectedAtTheLayerThatFails) {
    const std::string other_key = crypto::base64_encode(crypto::view(crypto::SignKeyPair::generate().public_key));
    const std::array<std::string, 3> cases[] = {
        {"not base64", verifying_key, "Failed to decode custom client config"},
        {signed_text("{}"), "", "Failed to parse public key of custom client"},
        {signed_text("{}"), other_key, "Failed to dec custom client config"},
        {signed_text("[]"), verifying_key, "Failed to parse custom client config"},
        {signed_text("{} x"), verifying_key, "Failed to parse custom client config"},
    };
    for (const auto& [text, key, error] : cases) EXPECT_EQ(error_of(Presets::from_signed_text(text, key)), error);
}

}  // namespace
}  // namespace vadro_common::config
