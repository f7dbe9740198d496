// The first exchange with a host that was reached by its id: it proves who it is, and we hand it a session key.
#pragma once

#include <optional>
#include <string>

#include "client/interface.h"
#include "rt/channel.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::client {
namespace Client {

/// `voucher` is the host's id and long-term key, signed by the rendezvous server whose key is `server_key`. Gives that
/// long-term key if the voucher holds.
///
/// A host that can't prove its identity is no error, except over WebRTC: the link then stays plain, which the caller
/// sees from `Stream::is_secured` and must put to the user.
Task<Result<std::optional<Bytes>>> secure_connection(std::string peer_id, Bytes voucher, std::string server_key,
                                                     vadro_common::Stream& stream);

}  // namespace Client

/// Asks whether to go on over a plain link. Other commands that arrive before the answer are dropped.
Task<bool> confirm_insecure_connection(Interface& session, rt::Receiver<Data>& commands);

}  // namespace kelvoran::client
