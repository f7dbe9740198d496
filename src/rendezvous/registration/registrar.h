// What the host says to register, and what it makes of the answers. The loops of all servers share one registrar.
//
// There are two levels: `RegisterPk` binds the id to this machine's key, and once a server has confirmed that,
// `RegisterPeer` only repeats the id.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "rendezvous/mediator.h"
#include "vadro_common/config/config.h"

namespace kelvoran::rendezvous {

/// Both for the device and by this server.
bool is_key_confirmed(const RendezvousMediator& mediator);

/// Any thread may use it. The members that give a message may write the settings, so they belong on the blocking pool.
class Registrar {
public:
    /// Empty when nothing is to be sent.
    using Outgoing = std::optional<vadro::RendezvousMessage>;

    /// The periodic announcement, or the key while that is unconfirmed.
    Outgoing register_peer(const RendezvousMediator& mediator, Instant now);
    Outgoing register_pk(Instant now);
    Outgoing on_key_answer(const RendezvousMediator& mediator, vadro::RegisterPkResponse::Result result, Instant now);

    /// A server that wants the device deployed first is asked only every 30 s.
    bool is_waiting_for_deployment(Instant now) const;
    void clear_deployment_required();

    /// For a new cycle of registrations: the server that reported the conflict may be gone.
    void forget_id_conflict();

    bool has_sent_key() const { return register_pk_sent_; }

private:
    Outgoing handle_uuid_mismatch(const RendezvousMediator& mediator, Instant now);
    void require_deployment();
    bool may_send_key(Instant now);
    bool is_solving_conflict_elsewhere(const RendezvousMediator& mediator) const;
    /// False while a conflict is being solved with another server.
    bool claim_id_conflict(const RendezvousMediator& mediator);

    mutable std::mutex mutex_;
    /// The server with which a new id is being registered. The others wait, or each would draw an id of its own.
    std::string solving_pk_mismatch_;
    bool deployment_required_ = false;
    std::optional<Instant> last_not_deployed_register_;
    std::atomic<bool> register_pk_sent_ = false;
};

Registrar& registrar();

/// Hold one across a replacement of the identity record. If that changes the key, every server is told the new one.
class [[nodiscard]] CheckIfResendPk {
public:
    explicit CheckIfResendPk(const Registrar& sender = registrar()) : registrar_(sender) {}
    CheckIfResendPk(const CheckIfResendPk&) = delete;
    CheckIfResendPk& operator=(const CheckIfResendPk&) = delete;
    ~CheckIfResendPk();

private:
    const Registrar& registrar_;
    const std::optional<Bytes> before_ = vadro_common::config::Config::get_cached_pk();
};

}  // namespace kelvoran::rendezvous
