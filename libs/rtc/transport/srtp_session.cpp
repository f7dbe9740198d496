#include "rtc/transport/srtp_session.h"

#include <srtp2/srtp.h>

#include "rtc/rtp/packet.h"

namespace rtc {
namespace {

/// A resent packet must still fall within it, however many have overtaken it.
constexpr unsigned long REPLAY_WINDOW = 8192;

Result<std::shared_ptr<srtp_ctx_t>> make_context(SrtpProfile profile, srtp_ssrc_type_t direction, Bytes& key) {
    static const srtp_err_status_t initialised = srtp_init();
    if (initialised != srtp_err_status_ok) return fail("failed to initialise SRTP ({})", int{initialised});

    srtp_policy_t policy{.ssrc = {.type = direction}, .key = rt::u8(key.data()), .window_size = REPLAY_WINDOW};
    const auto choose_ciphers = profile == SrtpProfile::Aes128Gcm ? srtp_crypto_policy_set_aes_gcm_128_16_auth
                                                                  : srtp_crypto_policy_set_rtp_default;
    choose_ciphers(&policy.rtp);
    choose_ciphers(&policy.rtcp);

    srtp_t context = nullptr;
    const srtp_err_status_t status = srtp_create(&context, &policy);
    if (status != srtp_err_status_ok) return fail("failed to set up SRTP ({})", int{status});
    return std::shared_ptr<srtp_ctx_t>(context, srtp_dealloc);
}

bool transform(decltype(srtp_protect)* function, srtp_t context, Bytes& packet, size_t room) {
    int size = static_cast<int>(packet.size());
    rt::resize_for_overwrite(packet, packet.size() + room);
    if (function(context, packet.data(), &size) != srtp_err_status_ok) return false;
    packet.resize(size);
    return true;
}

}  // namespace

// RTCP gets an index as well as a tag.
const size_t SrtpSession::TRAILER_ROOM = SRTP_MAX_TRAILER_LEN + sizeof(uint32_t);

Result<SrtpSession> SrtpSession::create(SrtpKeys keys) {
    SrtpSession session;
    session.outbound_ = TRY(make_context(keys.profile, ssrc_any_outbound, keys.outbound));
    session.inbound_ = TRY(make_context(keys.profile, ssrc_any_inbound, keys.inbound));
    return session;
}

bool SrtpSession::protect(Bytes& packet) {
    return transform(is_rtcp(packet) ? srtp_protect_rtcp : srtp_protect, outbound_.get(), packet, TRAILER_ROOM);
}

bool SrtpSession::unprotect(Bytes& packet) {
    return transform(is_rtcp(packet) ? srtp_unprotect_rtcp : srtp_unprotect, inbound_.get(), packet, 0);
}

}  // namespace rtc
