#include "vadro_common/config/store/machine.h"

#include <thread>

#include "vadro_common/crypto.h"
#include "vadro_common/uuid.h"

namespace vadro_common::config {
namespace {

constexpr auto RETRY_PAUSE = 50ms;
constexpr int MAX_FAILURES_LOGGED = 30;

}  // namespace

MachineIdentity MachineIdentity::of(std::string_view machine_id) {
    const auto key = crypto::from_bytes<crypto::Key>(crypto::view(crypto::sha256(machine_id)));
    return {.uuid = uuid_from(crypto::view(crypto::keyed_blake2b(*key, {"Pavrinel machine identity"}))),
            .sealing_key = crypto::keyed_blake2b(*key, {"Pavrinel sealing key"})};
}

std::optional<std::string> Machine::auto_id() const {
    std::vector<platform::NetworkInterface> candidates = interfaces();
    std::erase_if(candidates, [](const auto& interface) { return !interface.mac; });
    if (candidates.empty()) return std::nullopt;
    std::ranges::stable_partition(candidates, &platform::NetworkInterface::is_physical);

    std::uint32_t id = 0;
    for (const std::uint8_t byte : *candidates.front().mac) id = id << 8 | byte;
    id &= (1U << 29) - 1;
    LOG_INFO("Generated id {}", id);
    return std::to_string(id);
}

std::optional<std::string> Machine::hostname_id() const {
    Result<std::string> name = hostname();
    if (!name) {
        LOG_WARN("Failed to get hostname, \"{}\", fallback to auto id", name.error());
        return auto_id();
    }
    std::ranges::replace(*name, ' ', '-');
    return *name;
}

std::optional<MachineIdentity> IdentityCache::get() {
    const std::scoped_lock lock(mutex_);
    if (!std::exchange(asked_before_, true)) read_patiently();
    if (identity_) return identity_;

    if (const Result<std::string> id = read_()) {
        identity_ = MachineIdentity::of(*id);
    } else if (failures_logged_ < MAX_FAILURES_LOGGED) {
        ++failures_logged_;
        LOG_ERROR("Failed to get machine uid: {}", id.error());
    }
    return identity_;
}

void IdentityCache::read_patiently() {
    for (int attempt = 0;; ++attempt) {
        const Result<std::string> id = read_();
        if (id) {
            identity_ = MachineIdentity::of(*id);
            return;
        }
        LOG_ERROR("Failed to get machine uid in retry #{}: {}", attempt, id.error());
        std::this_thread::sleep_for(RETRY_PAUSE);
        // Root may have been started early in the boot, so it waits longer.
        if (attempt + 1 >= (platform::username() == "root" ? 16 : 8)) return;
    }
}

}  // namespace vadro_common::config
