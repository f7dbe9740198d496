#include "vadro_common/webrtc/signalling.h"

#include <nlohmann/json.hpp>

#include "rt/text.h"
#include "rtc/sdp/description.h"
#include "vadro_common/crypto.h"

namespace vadro_common::webrtc {
namespace {

using Json = nlohmann::json;

rt::Failure invalid_input(std::string message) {
    return fail(Error(std::move(message), std::make_error_code(std::errc::invalid_argument)));
}

std::string without_candidates(std::string_view sdp) {
    std::string kept;
    for (const std::string_view line : rtc::split_lines(sdp)) {
        if (line.starts_with("a=candidate:") || line.starts_with("a=end-of-candidates")) continue;
        kept.append(line).append("\r\n");
    }
    return kept;
}

std::string dump(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse(std::string_view text) {
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) return fail("invalid JSON");
    return document;
}

Result<std::string> text_field(const Json& document, const char* name) {
    const auto field = document.find(name);
    if (field == document.end() || !field->is_string()) return fail("missing field `{}`", name);
    return field->get<std::string>();
}

}  // namespace

std::string trickle_endpoint(const SessionDescription& description) {
    Json document{{"sdp", without_candidates(description.sdp)}, {"type", description.type}};
    if (!description.relay_only) document["ice_policy"] = "all";
    return std::string(ENDPOINT_PREFIX) + crypto::base64_encode(dump(document));
}

Result<std::string> get_remote_offer(std::string_view endpoint) {
    if (!endpoint.starts_with(ENDPOINT_PREFIX)) return invalid_input("Invalid WebRTC endpoint format");
    auto decoded = crypto::base64_decode(endpoint.substr(ENDPOINT_PREFIX.size()));
    if (!decoded) return invalid_input("Failed to decode Base64 SDP");
    if (!rt::is_utf8(*decoded)) return invalid_input("Failed to convert decoded bytes to UTF-8");
    return std::move(*decoded);
}

Result<SessionDescription> parse_session_description(std::string_view json) {
    const Json document = TRY(parse(json));
    std::string type = TRY(text_field(document, "type"));
    std::string sdp = TRY(text_field(document, "sdp"));
    return SessionDescription{.type = std::move(type),
                              .sdp = std::move(sdp),
                              .relay_only = text_field(document, "ice_policy").value_or("") != "all"};
}

Result<std::string> get_key_for_sdp(std::string_view sdp) {
    return rtc::fingerprint_of(TRY(rtc::parse_sdp(sdp)));
}

std::string candidate_text(const rtc::Candidate& candidate) {
    return fmt::format(R"({{"candidate":{},"sdpMid":"","sdpMLineIndex":0,"usernameFragment":null}})",
                       dump("candidate:" + candidate.to_attribute()));
}

Result<std::string> parse_candidate_text(std::string_view json) {
    const Json document = TRY(parse(json));
    if (document.is_array() && !document.empty() && document[0].is_string()) return document[0].get<std::string>();
    return text_field(document, "candidate");
}

}  // namespace vadro_common::webrtc
