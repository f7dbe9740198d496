// What a peer connection reports. It calls nobody back: events go into a channel, which ends with the connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "rtc/candidate.h"
#include "rtc/data_channel.h"
#include "rtc/rtp/packet.h"

namespace rtc {

/// `Failed` and `Closed` are final. `Disconnected` may turn into `Connected` again.
enum class State { Connecting, Connected, Disconnected, Failed, Closed };

/// In lower case.
std::string_view name_of(State state);

struct GatheringDone {};

/// A channel, ours or the peer's, can now be used.
struct ChannelOpened {
    std::shared_ptr<DataChannel> channel;
};

/// Comes once, before the first packet of the video track.
struct TrackStarted {
    /// Such as "VP8". Empty if the peer sends a payload type that it never announced.
    std::string encoding;
    /// Nothing if the peer didn't accept the header extension.
    std::optional<uint8_t> extension_id;
};

/// A `Candidate` is a new local one. An `RtpPacket` is video, in the order of arrival.
using Event = std::variant<State, Candidate, GatheringDone, ChannelOpened, TrackStarted, RtpPacket>;

}  // namespace rtc
