#include "server/login/code_delivery.h"

#include "common/json.h"
#include "management/http_client.h"
#include "rt/blocking.h"
#include "vadro_common/built_in.h"
#include "vadro_common/config/config.h"

namespace kelvoran::server {
namespace {

namespace keys = vadro_common::config::keys;
using vadro_common::config::Config;

/// For those who run a bot server of their own.
constexpr char OPTION_BOT_API_SERVER[] = "bot-api-server";

std::string bot_api() {
    const std::string configured = Config::get_option(OPTION_BOT_API_SERVER);
    return configured.empty() ? std::string(vadro_common::built_in::TELEGRAM_API) : configured;
}

/// Blocks.
void post(const TelegramBot& bot, const std::string& text) {
    const auto reply = management::http_request({
        .url = fmt::format("{}/bot{}/sendMessage", bot_api(), bot.token),
        .body = dump_json({{"chat_id", bot.chat_id}, {"text", text}}),
    });
    if (!reply) LOG_ERROR("Failed to send 2fa code to telegram bot: {}", reply.error());
}

}  // namespace

void send_2fa_code_to_telegram(const Totp& totp, std::string_view peer_ip) {
    const std::string record = Config::get_option(keys::BOT);
    if (record.empty()) return;
    auto bot = TelegramBot::from_record(record);
    if (!bot) {
        LOG_ERROR("Failed to get telegram bot: {}", bot.error());
        return;
    }
    auto text = fmt::format(
        "2FA code: {}\n\nA new connection has been established to your device with ID {}. The source IP address is {}.",
        totp.code_at(rt::unix_seconds()), Config::get_id(), peer_ip);
    rt::spawn_blocking([bot = std::move(*bot), text = std::move(text)] { post(bot, text); });
}

}  // namespace kelvoran::server
