#include "ipc/requests.h"

#include <unistd.h>

#include "common/run_me.h"
#include "rt/blocking.h"

namespace kelvoran::ipc {
namespace {

using vadro_common::config::Config;
namespace keys = vadro_common::config::keys;

/// The host's reply, if it is the same member as the request; else a member without a value.
template <class Member>
Task<Member> round_trip(ConnectionTmpl& host, Member request, Duration limit) {
    if (!co_await host.send(std::move(request))) co_return Member{};
    auto reply = (co_await host.next_timeout(limit)).value_or(std::nullopt);
    auto* answer = reply ? reply->template get_if<Member>() : nullptr;
    co_return answer ? std::move(*answer) : Member{};
}

/// Asks for a setting that is to be copied into this process. A host in this very process is not asked: its settings
/// are ours already, and storing its answer would undo whatever was changed while that was on its way.
template <class Member>
Task<Member> query(Member request, Duration limit = TIMEOUT) {
    auto host = co_await connect(limit, MAIN_CHANNEL);
    if (!host || host->peer_pid() == ::getpid()) co_return Member{};
    co_return co_await round_trip(*host, std::move(request), limit);
}

}  // namespace

Task<Result<>> tell(std::string postfix, Data message) {
    auto connection = CO_TRY(co_await connect(TIMEOUT, std::move(postfix)));
    co_return co_await connection.send(message);
}

Task<std::optional<std::string>> get_config(std::string name, Duration limit) {
    auto host = co_await connect(limit, MAIN_CHANNEL);
    if (!host) co_return std::nullopt;
    auto answer = co_await round_trip(*host, Data::Config{.name = name}, limit);
    co_return answer.name == name ? std::move(answer.value) : std::nullopt;
}

Task<OptionMap> get_options() {
    auto [options] = co_await query(Data::Options{});
    if (!options) co_return Config::get_options();
    if (*options != Config::get_options()) co_await rt::blocking([&] { Config::set_options(*options); });
    co_return std::move(*options);
}

Task<std::int32_t> get_nat_type(Duration limit) {
    const auto [nat_type] = co_await query(Data::NatType{}, limit);
    if (!nat_type) co_return Config::get_nat_type();
    co_await rt::blocking([&] { Config::set_nat_type(*nat_type); });
    co_return *nat_type;
}

Task<std::pair<std::optional<Socks5Server>, std::string>> get_socks_ws() {
    auto [settings] = co_await query(Data::SocksWs{});
    if (!settings) co_return std::pair(Config::get_socks(), Config::get_option(keys::ALLOW_WEBSOCKET));
    co_await rt::blocking([&] {
        Config::set_socks(settings->first);
        Config::set_option(keys::ALLOW_WEBSOCKET, settings->second);
    });
    co_return std::move(*settings);
}

Task<Result<>> test_rendezvous_server() {
    return tell(MAIN_CHANNEL, Data::TestRendezvousServer{});
}

Task<Result<ConnectionTmpl>> connect_trusted_device_service(Duration limit) {
    auto connection = CO_TRY(co_await connect(limit, SERVICE_CHANNEL));
    if (connection.peer_uid() != 0u) {
        co_return fail(Error("Trusted-device system service is not an authenticated root peer",
                             std::make_error_code(std::errc::operation_not_permitted)));
    }
    co_return connection;
}

Task<Result<>> send_url_scheme(std::string url) {
    return tell(URL_CHANNEL, Data::UrlLink{std::move(url)});
}

void handle_url_scheme(std::string url) {
    const auto sent = rt::block_on(send_url_scheme(url));
    if (sent) return;
    LOG_DEBUG("No running instance took the URL ({}); a new instance will handle it", sent.error());
    LOG_IF_FAILED(run_me({std::move(url)}));
}

}  // namespace kelvoran::ipc
