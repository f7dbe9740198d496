// What an offer or an answer says. There are two shapes: data channels alone, and one video section beside them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rtc/candidate.h"
#include "rtc/sdp/syntax.h"

namespace rtc {

/// The largest message on a data channel, in either direction.
inline constexpr size_t MAX_MESSAGE_SIZE = 65536;
inline constexpr uint16_t SCTP_PORT = 5000;
inline constexpr uint32_t VIDEO_CLOCK_RATE = 90000;

struct IceCredentials {
    std::string fragment;
    std::string password;
};

/// Who starts the DTLS handshake: the active side. An offer leaves the choice to the answer.
enum class DtlsSetup { Either, Active, Passive };

enum class Direction { Inactive, SendOnly, ReceiveOnly, SendReceive };

inline bool sends(Direction direction) {
    return direction == Direction::SendOnly || direction == Direction::SendReceive;
}

inline bool receives(Direction direction) {
    return direction == Direction::ReceiveOnly || direction == Direction::SendReceive;
}

/// Every format has the video clock rate and generic NACK as its only feedback.
struct VideoFormat {
    uint8_t payload_type = 0;
    /// Such as "VP8".
    std::string encoding;
    std::string parameters;
};

struct HeaderExtension {
    uint8_t id = 0;
    std::string uri;
};

struct VideoSource {
    uint32_t ssrc = 0;
    std::string stream_id;
    std::string track_id;
};

struct VideoSection {
    std::string mid;
    Direction direction = Direction::Inactive;
    std::vector<VideoFormat> formats;
    std::vector<HeaderExtension> extensions;
    /// Only ever written: a receiver takes the source from the packets.
    std::optional<VideoSource> source;
};

struct DataSection {
    std::string mid;
    uint16_t sctp_port = SCTP_PORT;
    /// In the syntax of the drafts before RFC 8841, which an answer must then use too.
    bool draft_syntax = false;
};

struct Description {
    uint64_t session_id = 0;
    IceCredentials ice;
    /// The name of a hash function, a space, and the digest of the certificate.
    std::string fingerprint;
    DtlsSetup setup = DtlsSetup::Either;
    DataSection data;
    std::optional<VideoSection> video;
    bool video_first = true;
    std::vector<Candidate> candidates;
    bool end_of_candidates = false;
};

/// The fingerprint at session level, or else that of the data section.
///
/// Callers bind this text to the peer's identity and DTLS checks the certificate against it. An SDP with differing
/// fingerprints is therefore refused: it could show one of them to the first and another to the second.
Result<std::string> fingerprint_of(const Sdp& sdp);

Result<Description> read_description(std::string_view text);
std::string write_description(const Description& description);

}  // namespace rtc
