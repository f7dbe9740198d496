// DTLS 1.2 with a certificate on each side, checked by its fingerprint (RFC 5763). Belongs to the I/O thread.
#pragma once

#include <functional>
#include <memory>

#include "rtc/transport/certificate.h"
#include "rtc/transport/io_thread.h"
#include "rtc/transport/srtp_session.h"

struct ssl_st;

namespace rtc {

enum class DtlsRole { Client, Server };

class DtlsSession {
public:
    /// None of these may destroy the session.
    struct Handlers {
        std::function<void(ByteView)> send_datagram;
        std::function<void()> on_connected;
        std::function<void(ByteView)> on_data;
        /// With success when the peer said goodbye. Nothing follows it.
        std::function<void(Result<>)> on_end;
    };

    DtlsSession(DtlsRole role, std::string peer_fingerprint, Handlers handlers);
    DtlsSession(const DtlsSession&) = delete;

    /// Says goodbye, if there is anyone to say it to.
    ~DtlsSession();

    Result<> start(const Certificate& certificate);
    void receive(ByteView datagram);
    void send(ByteView data);

    /// The keys that the handshake made for SRTP (RFC 5764).
    Result<SrtpKeys> export_srtp_keys() const;

private:
    friend struct DtlsCallbacks;

    enum class Phase { Handshaking, Connected, Ended };

    void advance();
    void read_records();
    void retransmit();
    void end(Result<> result);

    const DtlsRole role_;
    const std::string peer_fingerprint_;
    const Handlers handlers_;
    std::shared_ptr<ssl_st> ssl_;
    Phase phase_ = Phase::Handshaking;
    /// The datagram that OpenSSL is about to read.
    ByteView unread_;
    io::Timer retransmission_{[this] { retransmit(); }};
};

}  // namespace rtc
