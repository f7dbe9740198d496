#include "client/login/login_request.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/json.h"
#include "management/api_server.h"
#include "platform/machine.h"
#include "prask/decode/decoder.h"
#include "rt/text.h"
#include "vadro_common/crypto.h"
#include "vadro_common/version.h"

namespace kelvoran::client {
namespace {

namespace crypto = vadro_common::crypto;
using namespace vadro_common::config;

constexpr int DEFAULT_CUSTOM_QUALITY = 50;
/// More than this is for those who pay for their own traffic.
constexpr int PUBLIC_RELAY_QUALITY_LIMIT = 100;

/// A text member of the signed-in user's record; empty when there is none.
std::string user_info(const char* member) {
    const Json info = parse_json(LocalConfig::get_option(keys::USER_INFO)).value_or(Json());
    const auto value = info.find(member);
    return value != info.end() && value->is_string() ? value->get<std::string>() : "";
}

std::string display_name() {
    std::string name = get_builtin_option(keys::DISPLAY_NAME);
    if (name.empty()) name = rt::trim(user_info("display_name"));
    if (name.empty()) name = user_info("name");
    if (name.empty()) name = rt::to_lower(platform::username());
    return capitalize_words(name);
}

std::string avatar() {
    std::string reference = get_builtin_option(keys::AVATAR);
    if (reference.empty()) reference = user_info("avatar");
    const std::string trimmed(rt::trim(reference));
    return trimmed.starts_with('/') ? management::get_api_server() + trimmed : trimmed;
}

int custom_image_quality(const LoginConfigHandler& login) {
    const auto stored = PeerConfig::load(login.id).custom_image_quality;
    const int quality = stored.empty() ? DEFAULT_CUSTOM_QUALITY : stored.front();
    const bool own_server = !Config::get_option(keys::CUSTOM_RENDEZVOUS_SERVER).empty();
    const bool allowed = own_server || quality <= PUBLIC_RELAY_QUALITY_LIMIT || login.direct == true;
    return (allowed ? quality : DEFAULT_CUSTOM_QUALITY) << 8;
}

vadro::OptionMessage::BoolOption yes_if(bool condition) {
    return condition ? vadro::OptionMessage::Yes : vadro::OptionMessage::NotSet;
}

vadro::OptionMessage session_options(const LoginConfigHandler& login) {
    const PeerConfig& config = login.config;
    vadro::OptionMessage options;
    if (config.image_quality == "best") options.set_image_quality(vadro::Best);
    if (config.image_quality == "low") options.set_image_quality(vadro::Low);
    if (config.image_quality == "custom") options.set_custom_image_quality(custom_image_quality(login));

    const bool view_only = config.view_only;
    options.set_show_remote_cursor(yes_if(view_only || config.show_remote_cursor));
    options.set_disable_clipboard(yes_if(view_only || config.disable_clipboard));
    options.set_disable_keyboard(yes_if(view_only));
    options.set_show_my_cursor(yes_if(view_only && config.show_my_cursor));
    options.set_lock_after_session_end(yes_if(!view_only && config.lock_after_session_end));
    options.set_enable_file_transfer(yes_if(!view_only && config.enable_file_copy_paste));
    options.set_disable_audio(yes_if(config.disable_audio));
    options.set_follow_remote_cursor(yes_if(config.follow_remote_cursor));
    options.set_follow_remote_window(yes_if(config.follow_remote_window));
    *options.mutable_supported_decoding() = prask::Decoder::supported_decodings(login.id, login.unsupported_codecs);
    return options;
}

void name_session_kind(const LoginConfigHandler& login, vadro::LoginRequest& request) {
    if (login.conn_type == vadro::FILE_TRANSFER) request.mutable_file_transfer()->set_dir(login.get_remote_dir());
    if (login.conn_type == vadro::TERMINAL) {
        request.mutable_terminal()->set_service_id(login.get_option("terminal-service-id"));
        request.mutable_option()->set_terminal_persistent(yes_if(login.config.terminal_persistent));
    }
}

}  // namespace

vadro::Message create_login_msg(const LoginConfigHandler& login, Bytes proof) {
    vadro::Message message;
    vadro::LoginRequest& request = *message.mutable_login_request();
    request.set_username(login.real_id());
    request.set_password(std::move(proof));
    request.set_my_id(Config::get_id() + (login.alt_server ? '@' + Config::get_rendezvous_server() : ""));
    request.set_my_name(display_name());
    request.set_avatar(avatar());
    request.set_my_platform(vadro_common::PLATFORM);
    request.set_version(vadro_common::VERSION);
    request.set_session_id(login.session_id);
    *request.mutable_option() = session_options(login);
    name_session_kind(login, request);
    if (login.get_option(TRUST_THIS_DEVICE) == "Y") {
        request.set_hwid(crypto::to_bytes(crypto::sha256(vadro_common::get_uuid())));
    }
    return message;
}

std::string capitalize_words(std::string_view name) {
    icu::UnicodeString words;
    bool in_word = false;
    for (const char32_t code_point : rt::decode_utf8(name)) {
        const auto character = static_cast<UChar32>(code_point);
        const bool continues_word = std::exchange(in_word, !u_isUWhiteSpace(character));
        if (!in_word) continue;
        if (continues_word) {
            words += character;
        } else {
            if (!words.isEmpty()) words += u' ';
            words += icu::UnicodeString(character).toUpper(icu::Locale::getRoot());
        }
    }
    std::string text;
    return words.toUTF8String(text);
}

}  // namespace kelvoran::client
