#include "prask/encode/negotiation.h"

#include <algorithm>
#include <vector>

namespace prask {
namespace {

using enum CodecFormat;
using vadro::SupportedDecoding;

CodecFormat preference_of(const SupportedDecoding& peer) {
    switch (peer.prefer()) {
        case SupportedDecoding::VP8: return VP8;
        case SupportedDecoding::VP9: return VP9;
        case SupportedDecoding::AV1: return AV1;
        case SupportedDecoding::H264: return H264;
        case SupportedDecoding::H265: return H265;
        default: return Unknown;
    }
}

}  // namespace

void Negotiation::update(const EncodingUpdate& update, const HostCodecs& host) {
    std::visit([this](const auto& change) { apply(change); }, update);
    if (peers_.empty()) {
        chosen_ = VP9;
        return;
    }
    const auto preference = vote(host);
    chosen_ = preference.value_or(automatic(host));
    LOG_INFO("usable: vp8={}, av1={}, h264={}, h265={}", usable(VP8, host), usable(AV1, host), usable(H264, host),
             usable(H265, host));
    LOG_INFO("connection count: {}, used preference: {}, encoder: {}", peers_.size(),
             preference ? to_string(*preference) : "Auto", chosen_);
}

void Negotiation::apply(const encoding_update::Update& update) {
    LOG_INFO("update:Update({}, {{{}}})", update.conn_id, update.decoding.ShortDebugString());
    peers_[update.conn_id] = update.decoding;
}

void Negotiation::apply(const encoding_update::NewOnlyVP9& update) {
    LOG_INFO("update:NewOnlyVP9({})", update.conn_id);
    SupportedDecoding only_vp9;
    only_vp9.set_ability_vp9(1);
    peers_[update.conn_id] = only_vp9;
}

void Negotiation::apply(const encoding_update::Remove& update) {
    LOG_INFO("update:Remove({})", update.conn_id);
    peers_.erase(update.conn_id);
}

bool Negotiation::usable(CodecFormat codec, const HostCodecs& host) const {
    const auto all_have = [this](auto ability) {
        return std::ranges::all_of(peers_, [&](const auto& peer) { return (peer.second.*ability)() > 0; });
    };
    switch (codec) {
        case VP8: return all_have(&SupportedDecoding::ability_vp8);
        case VP9: return true;  // The last resort, whatever the controllers say.
        case AV1: return all_have(&SupportedDecoding::ability_av1);
        case H264: return host.h264 && all_have(&SupportedDecoding::ability_h264);
        case H265: return host.h265 && all_have(&SupportedDecoding::ability_h265);
        case Unknown: return false;
    }
    std::unreachable();
}

std::optional<CodecFormat> Negotiation::vote(const HostCodecs& host) const {
    std::vector<CodecFormat> votes;
    for (const auto& [id, peer] : peers_) {
        if (const CodecFormat wish = preference_of(peer); usable(wish, host)) votes.push_back(wish);
    }
    if (votes.empty()) return std::nullopt;
    return std::ranges::max(votes, {}, [&](CodecFormat wish) { return std::ranges::count(votes, wish); });
}

CodecFormat Negotiation::automatic(const HostCodecs& host) const {
    if (usable(H265, host)) return H265;
    if (usable(H264, host)) return H264;
    if (host.little_memory && usable(VP8, host)) return VP8;
    return host.av1_fast_enough && usable(AV1, host) ? AV1 : VP9;
}

void Negotiation::set_fallback(CodecFormat fallback) {
    if (fallback == codec()) return;
    LOG_INFO("codec fallback: {} -> {}", codec(), fallback);
    chosen_ = fallback;
}

bool Negotiation::use_i444(CodecFormat codec) const {
    const auto wants_it = [codec](const auto& entry) {
        const SupportedDecoding& peer = entry.second;
        const bool able = (codec == VP9 && peer.i444().vp9()) || (codec == AV1 && peer.i444().av1());
        return able && peer.prefer_chroma() == vadro::Chroma::I444;
    };
    return !peers_.empty() && std::ranges::all_of(peers_, wants_it);
}

}  // namespace prask
