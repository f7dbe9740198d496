#include "server/config_sync.h"

#include "common/process_role.h"
#include "ipc/channels.h"
#include "ipc/main_channel/guards.h"
#include "ipc/requests.h"
#include "rt/blocking.h"
#include "trusted_devices/config.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::server {
namespace {

using ipc::ConnectionTmpl;
using ipc::Data;
using vadro_common::config::Config;
using vadro_common::config::Config2;
using Records = std::pair<Config, Config2>;

constexpr int ATTEMPTS = 3;
/// The host service starts with the machine, perhaps well before the privileged one.
constexpr int HOST_SERVICE_ATTEMPTS = 30;
constexpr auto ATTEMPT_PAUSE_STEP = 300ms;
constexpr auto WATCH_PERIOD = 300ms;
constexpr auto START_UP_WAIT = 3s;

Records local_records() {
    return {Config::get(), Config2::get()};
}

bool is_empty(const Records& records) {
    const Config& identity = records.first;
    return (identity.id.empty() && identity.enc_id.empty()) || identity.key_pair.secret_key.empty();
}

void log_refusal(std::string_view reason) {
    LOG_THROTTLED(ERROR, 30s, "Configuration sync rejected: {}", reason);
}

Task<std::optional<Records>> fetch_records(ConnectionTmpl& service) {
    if (!co_await service.send(Data::SyncConfig{})) co_return std::nullopt;
    const auto reply = (co_await service.next_timeout(ipc::TIMEOUT)).value_or(std::nullopt);
    const auto* sync = reply ? reply->get_if<Data::SyncConfig>() : nullptr;
    co_return sync ? sync->records : std::nullopt;
}

class ConfigSync {
public:
    explicit ConfigSync(HostParts parts) : parts_(std::move(parts)) {}

    /// False when there is no service to sync with.
    Task<bool> sync_initially();
    Task<> push_changes_for_ever();

private:
    Task<bool> attempt(int number);
    Task<Result<>> adopt(const Records& root);
    Task<> push(Records current);
    Task<> reconnect();

    const HostParts parts_;
    std::optional<ConnectionTmpl> service_;
    /// What the service is known to hold.
    Records previous_ = local_records();
    bool root_was_empty_ = false;
};

Task<bool> ConfigSync::sync_initially() {
    const int attempts = is_server() ? HOST_SERVICE_ATTEMPTS : ATTEMPTS;
    LOG_DEBUG("#tries of ipc service connection: {}", attempts);
    for (int number = 1; number <= attempts; ++number) {
        co_await rt::sleep(number * ATTEMPT_PAUSE_STEP);
        if (co_await attempt(number)) co_return true;
    }
    LOG_WARN("skipped config sync");
    co_return false;
}

Task<bool> ConfigSync::attempt(int number) {
    auto service = co_await ipc::connect_trusted_device_service(ipc::TIMEOUT);
    if (!service) {
        LOG_INFO("#{} try: failed to connect to ipc_service", number);
        co_return false;
    }
    const auto root = co_await fetch_records(*service);
    if (!root) {
        LOG_WARN("initial config sync from root failed, reconnecting to ipc_service");
        co_return false;
    }
    if (is_empty(*root)) {
        root_was_empty_ = true;
    } else if (const auto adopted = co_await adopt(*root); !adopted) {
        log_refusal(adopted.error().message());
        co_return false;
    }
    service_ = std::move(*service);
    co_return true;
}

Task<Result<>> ConfigSync::adopt(const Records& root) {
    const ipc::CheckIfRestart restart(parts_.hooks);
    const auto resend_pk = parts_.check_if_resend_pk();
    CO_TRY(co_await rt::blocking([&] { return trusted_devices::config::sync_config(root.first, root.second); }));
    previous_ = root;
    LOG_INFO("sync config from root");
    co_return ok();
}

Task<> ConfigSync::push_changes_for_ever() {
    while (true) {
        co_await rt::sleep(WATCH_PERIOD);
        Records current = local_records();
        if (current != previous_ || (root_was_empty_ && !is_empty(current))) co_await push(std::move(current));
    }
}

Task<> ConfigSync::push(Records current) {
    LOG_INFO("{}", root_was_empty_ ? "root config is empty, sync our config to root" : "config updated, sync to root");
    if (const auto sent = co_await service_->send(Data::SyncConfig{current}); !sent) {
        LOG_ERROR("sync config to root failed: {}", sent.error());
        co_return co_await reconnect();
    }
    const auto received = co_await service_->next_timeout(ipc::TIMEOUT);
    const auto reply = received.value_or(std::nullopt);
    if (const auto* sync = reply ? reply->get_if<Data::SyncConfig>() : nullptr; sync && !sync->records) {
        previous_ = std::move(current);
        root_was_empty_ = false;
        co_return;
    }
    const auto* refusal = reply ? reply->get_if<Data::SecurityConfigError>() : nullptr;
    log_refusal(refusal ? refusal->error : "Host did not confirm configuration sync");
    // On this connection a late confirmation would pass for that of the next push.
    if (!received && received.error().is_elapsed()) co_await reconnect();
}

Task<> ConfigSync::reconnect() {
    auto service = co_await ipc::connect_trusted_device_service(ipc::TIMEOUT);
    if (!service) co_return;
    LOG_INFO("reconnected to ipc_service");
    service_ = std::move(*service);
}

Task<> sync_and_watch_config_dir(HostParts parts, std::shared_ptr<rt::Latch> initial_phase_over) {
    ConfigSync sync(std::move(parts));
    const bool synced = co_await sync.sync_initially();
    initial_phase_over->set();
    if (synced) co_await sync.push_changes_for_ever();
}

}  // namespace

Task<> wait_initial_config_sync(HostParts parts) {
    const auto initial_phase_over = std::make_shared<rt::Latch>();
    rt::spawn(sync_and_watch_config_dir(std::move(parts), initial_phase_over));
    if (is_server() && !co_await rt::timeout(START_UP_WAIT, initial_phase_over->wait())) {
        LOG_WARN("timed out waiting {}s for initial config sync, continue startup and keep syncing in background",
                 START_UP_WAIT.count());
    }
}

}  // namespace kelvoran::server
