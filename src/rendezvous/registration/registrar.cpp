#include "rendezvous/registration/registrar.h"

namespace kelvoran::rendezvous {
namespace {

using vadro::RegisterPkResponse;
using vadro_common::config::Config;

constexpr auto DEPLOYMENT_RETRY = 30s;

/// Ten digits, so that it can't be one of the ids that devices derive from their hardware.
std::string random_id() {
    constexpr std::uint32_t BILLION = 1'000'000'000;
    return std::to_string(BILLION + vadro_common::crypto::random_below(BILLION));
}

void set_confirmed(const RendezvousMediator& mediator, bool confirmed) {
    Config::set_key_confirmed(confirmed);
    Config::set_host_key_confirmed(mediator.host_prefix, confirmed);
}

}  // namespace

bool is_key_confirmed(const RendezvousMediator& mediator) {
    return Config::get_key_confirmed() && Config::get_host_key_confirmed(mediator.host_prefix);
}

Registrar::Outgoing Registrar::register_peer(const RendezvousMediator& mediator, Instant now) {
    if (is_solving_conflict_elsewhere(mediator)) return std::nullopt;
    if (!is_key_confirmed(mediator)) {
        LOG_INFO("register_pk of {} due to key not confirmed", mediator.host_prefix);
        return register_pk(now);
    }
    vadro::RendezvousMessage message;
    auto& announcement = *message.mutable_register_peer();
    announcement.set_id(Config::get_id());
    announcement.set_serial(Config::get_serial());
    LOG_TRACE("Register my id {} to rendezvous server {}", announcement.id(), mediator.host);
    return message;
}

Registrar::Outgoing Registrar::register_pk(Instant now) {
    if (!may_send_key(now)) return std::nullopt;
    vadro::RendezvousMessage message;
    auto& registration = *message.mutable_register_pk();
    registration.set_id(Config::get_id());
    registration.set_uuid(vadro_common::get_uuid());
    registration.set_pk(Config::get_key_pair().public_key);
    registration.set_no_register_device(Config::no_register_device());
    register_pk_sent_ = true;
    return message;
}

Registrar::Outgoing Registrar::on_key_answer(const RendezvousMediator& mediator, RegisterPkResponse::Result result,
                                             Instant now) {
    switch (result) {
        case RegisterPkResponse::OK:
            set_confirmed(mediator, true);
            forget_id_conflict();
            clear_deployment_required();
            break;
        case RegisterPkResponse::UUID_MISMATCH: return handle_uuid_mismatch(mediator, now);
        case RegisterPkResponse::NOT_DEPLOYED:
            require_deployment();
            set_confirmed(mediator, false);
            break;
        default: LOG_ERROR("unknown RegisterPkResponse"); break;
    }
    return std::nullopt;
}

Registrar::Outgoing Registrar::handle_uuid_mismatch(const RendezvousMediator& mediator, Instant now) {
    if (!claim_id_conflict(mediator)) return std::nullopt;
    LOG_INFO("UUID_MISMATCH received from {}", mediator.host);
    Config::set_key_confirmed(false);
    const std::string id = random_id();
    LOG_INFO("id updated from {} to {}", Config::get_id(), id);
    Config::set_id(id);
    return register_pk(now);
}

bool Registrar::is_solving_conflict_elsewhere(const RendezvousMediator& mediator) const {
    const std::scoped_lock lock(mutex_);
    return !solving_pk_mismatch_.empty() && solving_pk_mismatch_ != mediator.host;
}

bool Registrar::claim_id_conflict(const RendezvousMediator& mediator) {
    const std::scoped_lock lock(mutex_);
    if (solving_pk_mismatch_.empty()) solving_pk_mismatch_ = mediator.host;
    return solving_pk_mismatch_ == mediator.host;
}

void Registrar::forget_id_conflict() {
    const std::scoped_lock lock(mutex_);
    solving_pk_mismatch_.clear();
}

void Registrar::require_deployment() {
    const std::scoped_lock lock(mutex_);
    if (std::exchange(deployment_required_, true)) return;
    LOG_WARN("Server requires deployment. Run `kelvoran --deploy --token <api_token>` on this device.");
}

void Registrar::clear_deployment_required() {
    const std::scoped_lock lock(mutex_);
    deployment_required_ = false;
    last_not_deployed_register_.reset();
}

bool Registrar::is_waiting_for_deployment(Instant now) const {
    const std::scoped_lock lock(mutex_);
    return last_not_deployed_register_ && now - *last_not_deployed_register_ < DEPLOYMENT_RETRY;
}

bool Registrar::may_send_key(Instant now) {
    if (is_waiting_for_deployment(now)) return false;
    const std::scoped_lock lock(mutex_);
    if (deployment_required_) last_not_deployed_register_ = now;
    return true;
}

Registrar& registrar() {
    static auto* instance = new Registrar;
    return *instance;
}

CheckIfResendPk::~CheckIfResendPk() {
    if (!registrar_.has_sent_key() || Config::get_cached_pk() == before_) return;
    Config::set_key_confirmed(false);
    LOG_INFO("Set key_confirmed to false due to pk changed, will resend register_pk");
}

}  // namespace kelvoran::rendezvous
