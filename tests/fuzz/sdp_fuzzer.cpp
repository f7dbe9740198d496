// The texts of WebRTC signalling: endpoints, session descriptions and candidates.

#include "fuzzer.h"
#include "rtc/sdp/description.h"
#include "vadro_common/webrtc/signalling.h"

namespace {

namespace webrtc = vadro_common::webrtc;
using fuzz::require;

void check_candidate(std::string_view text) {
    const auto candidate = rtc::parse_candidate(text);
    if (!candidate || !*candidate) return;
    const auto again = rtc::parse_candidate("candidate:" + (*candidate)->to_attribute());
    require(again && *again == *candidate);
    std::ignore = webrtc::candidate_text(**candidate);
}

void check_sdp(std::string_view text) {
    const auto signed_fingerprint = webrtc::get_key_for_sdp(text);
    const auto description = rtc::read_description(text);
    if (!description) return;
    // The fingerprint that is bound to the peer's identity is the one that DTLS will check.
    require(signed_fingerprint && *signed_fingerprint == description->fingerprint);
    // An answer repeats parts of the offer, so a stranger's text reaches the writers too.
    std::ignore = webrtc::trickle_endpoint({.type = "answer", .sdp = rtc::write_description(*description)});
}

void check_document(std::string_view json) {
    if (const auto description = webrtc::parse_session_description(json)) check_sdp(description->sdp);
    if (const auto attribute = webrtc::parse_candidate_text(json)) check_candidate(*attribute);
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView text = fuzz::view(data, size);
    if (const auto json = webrtc::get_remote_offer(text)) check_document(*json);
    check_document(text);
    check_sdp(text);
    check_candidate(text);
    return 0;
}
