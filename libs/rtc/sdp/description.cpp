#include "rtc/sdp/description.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "rt/text.h"

namespace rtc {
namespace {

// In the order of their enumerations.
constexpr std::array<std::string_view, 3> SETUP_NAMES{"actpass", "active", "passive"};
constexpr std::array<std::string_view, 4> DIRECTION_NAMES{"inactive", "sendonly", "recvonly", "sendrecv"};

constexpr std::string_view DRAFT_DATA_PROTOCOL = "DTLS/SCTP";
constexpr size_t MAX_CREDENTIAL_LENGTH = 256;
constexpr uint8_t MAX_PAYLOAD_TYPE = 127;

/// What follows "`key` " in the first attribute `name` that begins so.
std::optional<std::string_view> keyed_value(const SdpSection& section, std::string_view name, std::string_view key) {
    for (const std::string_view value : section.attributes.all(name)) {
        if (const auto pair = rt::split_once(value, " "); pair && pair->first == key) return pair->second;
    }
    return std::nullopt;
}

std::vector<VideoFormat> read_formats(const SdpSection& section) {
    std::vector<VideoFormat> formats;
    for (const std::string_view number : section.formats) {
        if (formats.size() > MAX_PAYLOAD_TYPE) break;
        const auto payload_type = rt::parse<uint8_t>(number);
        const auto mapping = rt::split_once(keyed_value(section, "rtpmap", number).value_or(""), "/");
        if (!payload_type || *payload_type > MAX_PAYLOAD_TYPE || !mapping) continue;
        formats.push_back({.payload_type = *payload_type,
                           .encoding = std::string(mapping->first),
                           .parameters = std::string(keyed_value(section, "fmtp", number).value_or(""))});
    }
    return formats;
}

std::vector<HeaderExtension> read_extensions(const SdpSection& section) {
    std::vector<HeaderExtension> extensions;
    for (const std::string_view value : section.attributes.all("extmap")) {
        const auto fields = split_fields(value);
        if (fields.size() < 2) continue;
        const auto id = rt::parse<uint8_t>(fields[0].substr(0, fields[0].find('/')));
        if (id && *id != 0) extensions.push_back({*id, std::string(fields[1])});
    }
    return extensions;
}

bool is_rejected(const SdpSection& section) {
    return section.port == 0 && !section.attributes.first("bundle-only");
}

Direction read_direction(const SdpSection& section) {
    if (is_rejected(section)) return Direction::Inactive;
    for (size_t index = 0; index < DIRECTION_NAMES.size(); ++index) {
        if (section.attributes.first(DIRECTION_NAMES[index])) return static_cast<Direction>(index);
    }
    return Direction::SendReceive;
}

std::string read_mid(const SdpSection& section) {
    return std::string(section.attributes.first("mid").value_or("0"));
}

Result<DataSection> read_data(const SdpSection& section) {
    if (is_rejected(section)) return fail("SDP rejects the data section");
    const bool draft_syntax = section.protocol == DRAFT_DATA_PROTOCOL;
    const auto port_text = draft_syntax ? section.formats.front() : section.attributes.first("sctp-port");
    const auto port = port_text ? rt::parse<uint16_t>(*port_text) : SCTP_PORT;
    if (!port || *port == 0) return fail("SDP has a malformed SCTP port");
    return DataSection{.mid = read_mid(section), .sctp_port = *port, .draft_syntax = draft_syntax};
}

Result<> read_sections(const Sdp& sdp, Description& description) {
    bool has_data = false;
    for (const SdpSection& section : sdp.sections) {
        if (section.media == "application" && !has_data) {
            description.data = TRY(read_data(section));
            has_data = true;
        } else if (section.media == "video" && !description.video) {
            description.video = {.mid = read_mid(section),
                                 .direction = read_direction(section),
                                 .formats = read_formats(section),
                                 .extensions = read_extensions(section)};
            description.video_first = !has_data;
        } else {
            return fail("SDP has a media section that is not supported");
        }
    }
    if (!has_data) return fail("SDP has no data section");
    return ok();
}

/// All sections share the transport of the first that is in use.
Result<> read_transport(const Sdp& sdp, Description& description) {
    const SdpAttributes& bundle = std::ranges::find_if_not(sdp.sections, is_rejected)->attributes;
    const auto value_of = [&](std::string_view name) {
        return bundle.first(name).value_or(sdp.attributes.first(name).value_or(""));
    };

    description.ice = {std::string(value_of("ice-ufrag")), std::string(value_of("ice-pwd"))};
    for (const std::string& credential : {description.ice.fragment, description.ice.password}) {
        if (credential.empty() || credential.size() > MAX_CREDENTIAL_LENGTH) return fail("SDP lacks ICE credentials");
    }

    const auto* const setup = std::ranges::find(SETUP_NAMES, value_of("setup"));
    if (setup == SETUP_NAMES.end()) return fail("SDP lacks a DTLS role");
    description.setup = static_cast<DtlsSetup>(setup - SETUP_NAMES.begin());

    for (const std::string_view value : bundle.all("candidate")) {
        const auto candidate = parse_candidate(value);
        if (candidate && *candidate) description.candidates.push_back(**candidate);
    }
    description.end_of_candidates = bundle.first("end-of-candidates").has_value();
    return ok();
}

class Writer {
public:
    explicit Writer(const Description& description) : description_(description) {}

    std::string write() && {
        const auto& video = description_.video;
        write_session();
        if (video && description_.video_first) write_video(*video);
        write_data(description_.data);
        if (video && !description_.video_first) write_video(*video);
        return std::move(text_);
    }

private:
    template <class... Args>
    void line(fmt::format_string<Args...> format, Args&&... args) {
        fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
        text_ += "\r\n";
    }

    void write_session() {
        line("v=0");
        line("o=- {} 1 IN IP4 0.0.0.0", description_.session_id);
        line("s=-");
        line("t=0 0");
        line("a=fingerprint:{}", description_.fingerprint);
        line("a=ice-options:trickle");

        std::vector<std::string_view> mids{description_.data.mid};
        if (description_.video) {
            mids.insert(description_.video_first ? mids.begin() : mids.end(), description_.video->mid);
            line("a=extmap-allow-mixed");
        }
        line("a=group:BUNDLE {}", fmt::join(mids, " "));
    }

    void write_transport(std::string_view mid) {
        line("c=IN IP4 0.0.0.0");
        line("a=mid:{}", mid);
        line("a=setup:{}", SETUP_NAMES[std::to_underlying(description_.setup)]);
        line("a=ice-ufrag:{}", description_.ice.fragment);
        line("a=ice-pwd:{}", description_.ice.password);
        if (std::exchange(candidates_written_, true)) return;
        for (const Candidate& candidate : description_.candidates) line("a=candidate:{}", candidate.to_attribute());
        if (description_.end_of_candidates) line("a=end-of-candidates");
    }

    void write_data(const DataSection& data) {
        if (data.draft_syntax) {
            line("m=application 9 {} {}", DRAFT_DATA_PROTOCOL, data.sctp_port);
            write_transport(data.mid);
            line("a=sctpmap:{} webrtc-datachannel 65535", data.sctp_port);
        } else {
            line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
            write_transport(data.mid);
            line("a=sctp-port:{}", data.sctp_port);
        }
        line("a=max-message-size:{}", MAX_MESSAGE_SIZE);
    }

    void write_video(const VideoSection& video) {
        std::vector<int> payload_types;
        for (const VideoFormat& format : video.formats) payload_types.push_back(format.payload_type);
        line("m=video 9 UDP/TLS/RTP/SAVPF {}", fmt::join(payload_types, " "));
        write_transport(video.mid);
        line("a={}", DIRECTION_NAMES[std::to_underlying(video.direction)]);
        line("a=rtcp-mux");
        line("a=rtcp-rsize");
        for (const VideoFormat& format : video.formats) {
            line("a=rtpmap:{} {}/{}", format.payload_type, format.encoding, VIDEO_CLOCK_RATE);
            if (!format.parameters.empty()) line("a=fmtp:{} {}", format.payload_type, format.parameters);
            line("a=rtcp-fb:{} nack", format.payload_type);
        }
        for (const HeaderExtension& extension : video.extensions) line("a=extmap:{} {}", extension.id, extension.uri);
        if (const auto& source = video.source) {
            line("a=msid:{} {}", source->stream_id, source->track_id);
            line("a=ssrc:{} cname:{}", source->ssrc, source->stream_id);
        }
    }

    const Description& description_;
    std::string text_;
    bool candidates_written_ = false;
};

}  // namespace

Result<std::string> fingerprint_of(const Sdp& sdp) {
    std::string_view chosen = sdp.attributes.first("fingerprint").value_or("");
    std::vector<std::string_view> all = sdp.attributes.all("fingerprint");
    for (const SdpSection& section : sdp.sections) {
        if (chosen.empty() && section.media == "application") {
            chosen = section.attributes.first("fingerprint").value_or("");
        }
        std::ranges::copy(section.attributes.all("fingerprint"), std::back_inserter(all));
    }

    if (chosen.empty()) return fail("SDP fingerprint attribute not found");
    if (std::ranges::any_of(all, [&](std::string_view other) { return !other.empty() && other != chosen; })) {
        return fail("SDP has differing fingerprints");
    }
    return std::string(chosen);
}

Result<Description> read_description(std::string_view text) {
    const Sdp sdp = TRY(parse_sdp(text));
    Description description{.fingerprint = TRY(fingerprint_of(sdp))};
    TRY(read_sections(sdp, description));
    TRY(read_transport(sdp, description));
    return description;
}

std::string write_description(const Description& description) {
    return Writer(description).write();
}

}  // namespace rtc
