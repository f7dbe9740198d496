// A stream to a rendezvous server: securing it, reading from it and keeping it alive. Host and controller share these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vadro_common/net/stream.h"
#include "vadro_common/rendezvous.h"

namespace kelvoran {

/// For a dial, and for each step of an exchange with a server or a peer.
inline constexpr auto CONNECT_TIMEOUT = 18s;

/// A server's longest honest message, an answer with a WebRTC offer in it, takes a few kilobytes. Whoever sits in the
/// server's place could otherwise make us buffer a gigabyte for one frame.
inline constexpr std::size_t SERVER_PACKET_LIMIT = 64 << 10;

/// `connect_tcp` to a rendezvous server, refusing longer packets than it sends.
Task<Result<vadro_common::Stream>> dial_server(std::string address, Duration limit = CONNECT_TIMEOUT);

/// The rendezvous server's public key, in base64, from this process's settings or else the built-in one.
std::string get_key();

/// The server proves that it holds `key`, and the link is sealed from then on. False, with the link still plain and its
/// first packet lost, when the server offers no exchange.
Task<Result<bool>> key_exchange(vadro_common::Stream& link, std::string key);

enum class Secrecy {
    Preferred,  ///< A server that offers no exchange is spoken to in the clear.
    Required,   ///< That is an error: the link is to carry a token, or something else that nobody may overhear.
};

/// Runs `key_exchange`, except over WebSocket, which has protection of its own.
Task<Result<>> secure_tcp(vadro_common::Stream& link, std::string key, Secrecy secrecy);

/// Passes over the exchange that a server offers on every link. Nothing when no message comes, for whatever reason.
Task<std::optional<vadro::RendezvousMessage>> get_next_nonkeyexchange_msg(vadro_common::Stream& link,
                                                                          Duration limit = CONNECT_TIMEOUT);

/// Watches a link that stays open. The server sends empty packets at a period of its choice, and expects each back.
class KeepAlive {
public:
    explicit KeepAlive(Instant now) : last_received_at_(now) {}

    /// Takes what `link` has given. An empty packet is answered, and yields a message without a member.
    Task<Result<vadro::RendezvousMessage>> receive(vadro_common::Stream& link, vadro_common::Received received);

    /// Whether the server has been silent for one and a half periods.
    bool has_expired(Instant now) const { return now - last_received_at_ > period_ + period_ / 2; }

private:
    Instant last_received_at_;
    std::chrono::milliseconds period_ = 60s;
};

}  // namespace kelvoran
