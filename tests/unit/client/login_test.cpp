#include "client/login/login_request.h"
#include "scripted_host.h"
#include "vadro_common/crypto.h"

namespace kelvoran::client {
namespace {

namespace crypto = vadro_common::crypto;
using vadro_common::config::Config;

Bytes salted(std::string_view password) {
    return crypto::to_bytes(crypto::sha256({password, "salt"}));
}

Bytes proof(std::string_view password) {
    return crypto::to_bytes(crypto::sha256({salted(password), "challenge"}));
}

TEST(PeerTarget, ReadsRelaySuffixServerAndKey) {
    const std::pair<std::string_view, PeerTarget> cases[] = {
        {"123", {"123", {}, false}},
        {"123/r", {"123", {}, true}},
        {"123\\r", {"123", {}, true}},
        {"/r", {"", {}, true}},
        {"123@public?key=x", {"123@public", AltServer{"123", "public", "built-in"}, false}},
        {"123/r@srv:1", {"123@srv:1", AltServer{"123", "srv:1", ""}, true}},
        {"123@srv?KEY=a1&x&Key=b2==?key=c@other", {"123@srv", AltServer{"123", "srv", "b2=="}, false}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(PeerTarget::parse(text, "built-in"), expected) << text;
}

TEST(LoginConfig, RemembersRelayAndServerKeyOnlyAfterALogin) {
    const support::TempConfig config;
    auto first = LoginConfigHandler::for_peer("123/r@srv?key=abc");
    EXPECT_TRUE(first.policy_relay && first.force_relay);
    EXPECT_FALSE(LoginConfigHandler::for_peer("123@srv").force_relay);

    first.handle_peer_info(proto<vadro::PeerInfo>("version: '1.5.1'"));
    const auto later = LoginConfigHandler::for_peer("123@srv");
    EXPECT_TRUE(later.user_forced_relay);
    EXPECT_EQ(later.alt_server->key, "abc");
    EXPECT_EQ(later.config.keyboard_mode, "map");

    Config::set_option("allow-websocket", "Y");
    const auto over_websocket = LoginConfigHandler::for_peer("456");
    EXPECT_TRUE(over_websocket.force_relay && !over_websocket.policy_relay);
}

TEST(LoginRequest, NamesAreCapitalizedByWord) {
    EXPECT_EQ(capitalize_words(" ada  émilie\u00a0ßa mcX "), "Ada Émilie SSa McX");
    EXPECT_EQ(capitalize_words(" \t"), "");
}

TEST(LoginRequest, OptionsFollowThePeersSettings) {
    const support::TempConfig config;
    auto login = LoginConfigHandler::for_peer("123@srv");
    login.update_config([](auto& stored) {
        stored.view_only = stored.lock_after_session_end = stored.enable_file_copy_paste = true;
        stored.image_quality = "custom";
        stored.custom_image_quality = {150};
    });
    auto request = create_login_msg(login, "").login_request();
    EXPECT_EQ(request.username(), "123");
    EXPECT_EQ(request.my_id(), Config::get_id() + '@' + Config::get_rendezvous_server());
    request.mutable_option()->clear_supported_decoding();
    EXPECT_EQ(text_of(request.option()),
              "show_remote_cursor: Yes custom_image_quality: 12800 disable_clipboard: Yes disable_keyboard: Yes");

    login.direct = true;
    EXPECT_EQ(create_login_msg(login, "").login_request().option().custom_image_quality(), 150 * 256);
}

using Login = ScriptedHost;

TEST_F(Login, NamesAnAvatarOnTheManagementServerInFull) {
    namespace config = vadro_common::config;
    config::Config::set_option(config::keys::API_SERVER, "https://api.example.com/");
    config::LocalConfig::set_option(config::keys::USER_INFO, R"({"avatar":" /ada.png "})");
    start();
    EXPECT_EQ(challenge().avatar(), "https://api.example.com/ada.png");
}

TEST_F(Login, AsksAgainAfterAWrongPasswordAndNeverAfterARightOne) {
    start();
    EXPECT_EQ(challenge().password(), "");
    ASSERT_TRUE(ui->shows("box input-password|Password Required"));

    session->send(data::Login{.password = "wrong"});
    EXPECT_EQ(receive().login_request().password(), proof("wrong"));
    send("login_response { error: 'Wrong Password' }");
    ASSERT_TRUE(ui->shows("box re-input-password|Wrong Password|Do you want to enter again?"));
    EXPECT_EQ(challenge().password(), "") << "a refused password is not offered again";

    session->send(data::Login{.password = "right"});
    const auto first = receive().login_request();
    admit();
    session->reconnect();
    accept();
    const auto second = challenge();
    EXPECT_EQ(second.password(), proof("right"));
    EXPECT_EQ(second.session_id(), first.session_id());
    EXPECT_EQ(PeerConfig::load(address).password, "") << "nobody asked to remember it";
}

TEST_F(Login, APresetPasswordComesBeforeARememberedOne) {
    start();
    challenge();
    session->send(data::Login{.password = "remembered", .remember = true});
    receive();
    admit();
    EXPECT_EQ(PeerConfig::load(address).password, salted("remembered"));

    start("preset");
    EXPECT_EQ(challenge().password(), proof("preset"));
    start();
    EXPECT_EQ(challenge().password(), proof("remembered"));
}

TEST_F(Login, ASharedPasswordIsNeverWrittenToThePeersFile) {
    store_settings([](PeerConfig& stored) { stored.password = salted("own"); });
    start("preset");
    ASSERT_TRUE(ui->shows("connection"));
    session->login_config()->shared_book_password = "shared";
    EXPECT_EQ(challenge().password(), proof("shared"));
    admit();
    EXPECT_EQ(PeerConfig::load(address).password, salted("own"));
}

TEST_F(Login, OnlyAnUnknownRefusalEndsTheConnection) {
    store_settings([](PeerConfig& stored) { stored.options[TRUST_THIS_DEVICE] = "Y"; });
    start("secret");
    const auto request = challenge();
    EXPECT_EQ(request.hwid().size(), 32);
    EXPECT_FALSE(request.trusted_device_v2_supported()) << "the link is not secured";

    send("login_response { error: 'No Password Access' }");
    send("login_response { error: '2FA Required' trusted_device_v2_supported: true }");
    ASSERT_TRUE(ui->shows("box input-2fa|2FA Required"));
    EXPECT_TRUE(ui->shows("box wait-remote-accept-nook"));
    EXPECT_EQ(session->get_option(TRUST_THIS_DEVICE), "");
    session->send_message(proto("auth_2fa { code: '123456' trust_this_device: true }"));
    EXPECT_EQ(text_of(receive()), "auth_2fa { code: \"123456\" }");

    send("login_response { error: 'Too many wrong attempts' }");
    EXPECT_FALSE(try_receive());
    EXPECT_TRUE(ui->shows("box error|Login Error|Too many wrong attempts"));
}

TEST_F(Login, UnlocksTheRemoteMachineInTheWayItsVersionUnderstands) {
    store_settings([](PeerConfig& stored) {
        stored.lock_after_session_end = true;
        stored.options["auto-login"] = "Y";
        stored.options["os-password"] = "open";
    });
    const auto after_waking = [this](const std::string& peer_info) {
        start();
        admit(peer_info);
        for (const int mask : {10, 0, 0, 9, 10}) EXPECT_EQ(receive().mouse_event().mask(), mask);
        return text_of(receive());
    };
    EXPECT_EQ(after_waking("version: '1.5.1' platform: 'Mac OS'"), "os_login { password: \"open\" }");
    EXPECT_EQ(after_waking("version: '1.5.0' platform: 'Mac OS'"), "key_event { press: true seq: \"open\" }");
    EXPECT_EQ(text_of(receive()), "key_event { press: true control_key: Return }");
}

}  // namespace
}  // namespace kelvoran::client
