// One end of a WebRTC connection, for meeting another stack. The test carries the signalling, as lines of text.
//
//     webrtc_peer offer | answer      a stream that sends back whatever it receives
//     webrtc_peer VP8 | H264          the host of a video track
#include <iostream>

#include "base/message.h"
#include "rt/text.h"
#include "transport/webrtc_video/host.h"
#include "vadro_common/net/stream.h"
#include "vadro_common/webrtc/webrtc_stream.h"

namespace {

using namespace kelvoran::webrtc_video;
using vadro_common::webrtc::WebRTCStream;

std::string read_line() {
    std::string line;
    if (!std::getline(std::cin, line)) std::quick_exit(0);
    return line;
}

void print_line(std::string_view line) {
    std::cout << line << std::endl;
}

/// An empty line ends each side's candidates.
Result<> run_echo(bool offers) {
    const auto connection = TRY(WebRTCStream::create(offers ? "" : read_line(), 30s, false));
    print_line(connection.local_endpoint());
    auto candidates = connection.take_local_candidates();
    while (const auto candidate = candidates.blocking_recv()) print_line(*candidate);
    print_line("");

    if (offers) TRY(connection.set_remote_endpoint(read_line()));
    for (std::string line; !(line = read_line()).empty();) TRY(connection.add_remote_ice_candidate(line));

    auto stream = TRY(connection.into_stream());
    while (auto packet = TRY(rt::block_on(stream.next()))) TRY(rt::block_on(stream.send_bytes(std::move(*packet))));
    return ok();
}

/// The offer, the answer and then each frame are a line in hexadecimal.
Result<> run_video_host(Codec codec) {
    auto host = Host::start(rt::from_hex(read_line()).value(), codec);
    const auto answer = std::get<HostEvent::Send>(rt::block_on(rt::next(*host)).what);
    print_line(rt::to_hex(answer.message->misc().webrtc_answer()));

    for (int64_t pts = 0;; pts += 33) {
        vadro::Message message;
        vadro::VideoFrame& frame = *message.mutable_video_frame();
        auto& picture = *(codec == Codec::Vp8 ? frame.mutable_vp8s() : frame.mutable_h264s())->add_frames();
        picture.set_data(rt::from_hex(read_line()).value());
        picture.set_pts(pts);
        host->send(message);
    }
}

}  // namespace

int main(int /*count*/, char** arguments) {
    const std::string_view mode = arguments[1];
    const auto codec = codec_named(mode);
    const auto result = codec ? run_video_host(*codec) : run_echo(mode == "offer");
    if (!result) LOG_ERROR("{}", result.error());
    std::quick_exit(result ? 0 : 1);
}
