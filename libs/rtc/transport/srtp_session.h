// SRTP and SRTCP (RFC 3711) in both directions, through libsrtp. Belongs to the I/O thread.
#pragma once

#include <memory>

#include "rt/prelude.h"

struct srtp_ctx_t_;

namespace rtc {

enum class SrtpProfile { Aes128CmSha1, Aes128Gcm };

struct SrtpKeys {
    SrtpProfile profile;
    /// Each is a master key followed by its salt.
    Bytes outbound;
    Bytes inbound;
};

class SrtpSession {
public:
    /// The spare capacity with which a packet is protected without being moved.
    static const size_t TRAILER_ROOM;

    static Result<SrtpSession> create(SrtpKeys keys);

    /// Both work in place, on RTP and RTCP alike.
    bool protect(Bytes& packet);
    /// False for a packet that is forged or replayed.
    bool unprotect(Bytes& packet);

private:
    std::shared_ptr<srtp_ctx_t_> outbound_;
    std::shared_ptr<srtp_ctx_t_> inbound_;
};

}  // namespace rtc
