// The host's answers to the WebRTC offers that the rendezvous server forwards.
#include "private_network.h"
#include "rendezvous/answers/webrtc.h"
#include "rt/text.h"
#include "vadro_common/webrtc/signalling.h"
#include "vadro_common/webrtc/webrtc_stream.h"

namespace kelvoran::rendezvous {
namespace {

using namespace vadro_common::webrtc;
using support::eventually;
using support::must;
using testing::HasSubstr;

vadro::PunchHole punch_hole(std::string_view offer) {
    vadro::PunchHole request;
    request.set_webrtc_sdp_offer(std::string(offer));
    return request;
}

/// The offerer's endpoint, claiming the certificate of `key`: an answer to it fails once it meets the offerer.
std::string forged(const WebRTCStream& offerer, const std::string& key) {
    auto description = must(parse_session_description(must(get_remote_offer(offerer.local_endpoint()))));
    description.sdp = rt::replace_all(description.sdp, offerer.key(), key);
    return trickle_endpoint(description);
}

TEST(WebRtcAnswerers, SixteenAreInFlightAtOnceAndAFailedOneMakesRoomOnceClosed) {
    const PrivateNetwork network;
    const Caller caller;

    const auto failing = must(WebRTCStream::create("", 0s, false));
    const std::string session_key = must(WebRTCStream::create("", 0s, false)).key();
    const std::string failing_answer = spawn_webrtc_answerer(caller, punch_hole(forged(failing, session_key)));
    ASSERT_TRUE(failing_answer.starts_with(ENDPOINT_PREFIX));

    std::vector<WebRTCStream> waiting;
    for (int count = 1; count < 16; ++count) {
        const auto& offerer = waiting.emplace_back(must(WebRTCStream::create("", 0s, false)));
        ASSERT_FALSE(spawn_webrtc_answerer(caller, punch_hole(offerer.local_endpoint())).empty()) << count;
    }

    const auto late = must(WebRTCStream::create("", 0s, false));
    testing::internal::CaptureStderr();
    EXPECT_EQ(spawn_webrtc_answerer(caller, punch_hole(late.local_endpoint())), "");
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("declined a WebRTC offer: 16 answerers already in flight"));

    // Only the answerer learns the offerer's candidates; the offerer finds the answerer by its checks.
    must(failing.set_remote_endpoint(failing_answer));
    vadro::IceCandidate candidate;
    candidate.set_session_key(session_key);
    auto candidates = failing.take_local_candidates();
    while (const auto text = candidates.blocking_recv()) {
        candidate.set_candidate(*text);
        route_ice_candidate(candidate);
    }
    EXPECT_EQ(support::error_of(rt::block_on(failing.wait_connected(10s))), "WebRTC connection closed: failed");
    EXPECT_TRUE(
        eventually([&] { return !spawn_webrtc_answerer(caller, punch_hole(late.local_endpoint())).empty(); }, 10s));
}

}  // namespace
}  // namespace kelvoran::rendezvous
