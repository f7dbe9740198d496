#include "server/connection/control/privacy.h"

#include "desktop/privacy_message.h"
#include "desktop/privacy_mode.h"
#include "rt/blocking.h"
#include "server/live_connections.h"

namespace kelvoran::server {
namespace {

namespace privacy_mode = desktop::privacy_mode;
using vadro::BackNotification;

Result<> turn_off_and_log(std::int32_t conn_id) {
    auto outcome = privacy_mode::turn_off_privacy(conn_id);
    if (!outcome) LOG_ERROR("Failed to turn off privacy mode {}", outcome.error());
    return outcome;
}

}  // namespace

Privacy::~Privacy() {
    if (is_owner()) std::ignore = turn_off_and_log(context_.id());
}

Task<> Privacy::toggle(bool on, std::string impl_key) {
    if (on) {
        co_await turn_on(std::move(impl_key));
    } else {
        co_await turn_off(std::move(impl_key), BackNotification::PrvOffSucceeded);
    }
}

Task<bool> Privacy::give_up() {
    if (!is_owner()) co_return true;
    co_return co_await turn_off(privacy_mode::get_cur_impl_key(), BackNotification::PrvOffByPeer);
}

void Privacy::on_turned_off(const ipc::Data::PrivacyModeState& news) {
    switch (news.state) {
        case privacy_mode::PrivacyModeState::OffSucceeded:
            return reply(BackNotification::PrvOffSucceeded, news.impl_key);
        case privacy_mode::PrivacyModeState::OffByPeer: return reply(BackNotification::PrvOffByPeer, news.impl_key);
        case privacy_mode::PrivacyModeState::OffUnknown: return reply(BackNotification::PrvOffUnknown, news.impl_key);
    }
}

void Privacy::on_displaced() {
    reply(BackNotification::PrvOnByOther, {});
    context_.close({"privacy mode", ScreenLock::Never});
}

bool Privacy::is_owner() const {
    return privacy_mode::get_privacy_mode_conn_id() == context_.id();
}

Task<> Privacy::turn_on(std::string impl_key) {
    if (context_.scope() != SessionScope::Remote || !context_.permissions.privacy_mode) {
        co_return reply(BackNotification::PrvOnFailedDenied, impl_key);
    }
    const std::int32_t id = context_.id();
    const auto outcome = co_await rt::blocking([id] { return privacy_mode::turn_on_privacy(id); });
    if (!outcome) {
        LOG_ERROR("Failed to turn on privacy mode. {}", outcome.error());
        if (is_owner()) std::ignore = co_await rt::blocking([id] { return turn_off_and_log(id); });
        co_return reply(BackNotification::PrvOnFailed, impl_key, outcome.error().message());
    }
    for (const AuthedConn& other : live_connections().authorized(SessionScope::Remote)) {
        if (other.conn_id != id) other.displaced->set();
    }
    reply(BackNotification::PrvOnSucceeded, impl_key);
}

Task<bool> Privacy::turn_off(std::string impl_key, State on_success) {
    const auto outcome = co_await rt::blocking([id = context_.id()] { return turn_off_and_log(id); });
    if (outcome) {
        reply(on_success, impl_key);
    } else {
        reply(BackNotification::PrvOffFailed, impl_key, outcome.error().message());
    }
    co_return outcome.has_value();
}

void Privacy::reply(State state, std::string impl_key, std::string details) {
    context_.send(desktop::make_privacy_mode_msg(state, std::move(impl_key), std::move(details)));
}

}  // namespace kelvoran::server
