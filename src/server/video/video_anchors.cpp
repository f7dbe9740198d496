#include "server/video/video_anchors.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "base/message.h"
#include "rt/guarded.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::server::video_anchors {
namespace {

using prask::LtrMode;
using prask::RefSetup;

constexpr auto MARK_INTERVAL = 1s;
constexpr std::size_t MAX_SENT = 64;

std::atomic<std::size_t> LOSSY_VIEWERS = 0;
std::atomic<std::uint32_t> ANCHOR_COUNTER = 0;

AnchorId new_anchor(std::uint8_t slot) {
    return ++ANCHOR_COUNTER << 1 | slot;
}

/// By the name of the video service. A record is made only by that service, so viewers can't make the map grow.
rt::Guarded<std::map<std::string, Anchors>>& anchors() {
    static auto& instance = *new rt::Guarded<std::map<std::string, Anchors>>;
    return instance;
}

/// Gives what `use` makes of the named record, or that type's default when there is no such record.
template <class Use>
auto with_record(const std::string& name, Use use) {
    const auto records = anchors().lock();
    const auto found = records->find(name);
    return found == records->end() ? std::invoke_result_t<Use, Anchors&>() : std::invoke(use, found->second);
}

}  // namespace

LossyViewer::LossyViewer() {
    ++LOSSY_VIEWERS;
}

LossyViewer::~LossyViewer() {
    --LOSSY_VIEWERS;
}

std::size_t lossy_viewers() {
    return LOSSY_VIEWERS;
}

void Anchors::request(std::span<const AnchorId> held) {
    requested_.emplace();
    std::ranges::copy(held.first(std::min(held.size(), requested_->size())), requested_->begin());
}

void Anchors::confirm(std::span<const AnchorId> decoded) {
    for (Sent& frame : sent_) {
        if (frame.acknowledged || std::ranges::find(decoded, frame.id) == decoded.end()) continue;
        frame.acknowledged = true;
        acks_.push_back(frame.token);
    }
}

Anchors::Fallback Anchors::prepare(prask::EncoderApi& encoder, Instant now) {
    const LtrMode::Kind mode = encoder.ltr().kind;
    if (!acks_.empty()) encoder.acknowledge(std::exchange(acks_, {}));

    pending_ = mode == LtrMode::Kind::Tokens ? choose_by_token() : choose_by_slot(now);
    if (pending_ && encoder.set_refs(pending_->setup)) return Fallback::None;
    pending_.reset();
    return give_up(mode);
}

std::optional<Anchors::Choice> Anchors::choose_by_token() const {
    if (!requested_) return Choice{};
    const auto held = std::find_if(sent_.rbegin(), sent_.rend(), [this](const Sent& frame) {
        return std::ranges::find(*requested_, frame.id) != requested_->end();
    });
    if (held == sent_.rend()) return std::nullopt;
    return Choice{.setup = {.kind = RefSetup::Kind::Recover}, .id = held->id};
}

std::optional<Anchors::Choice> Anchors::choose_by_slot(Instant now) const {
    if (!requested_) {
        if (last_mark_ && now - *last_mark_ < MARK_INTERVAL) return Choice{};
        const auto next = static_cast<std::uint8_t>(1 - slot_);
        return Choice{.setup = {.kind = RefSetup::Kind::Mark, .slot = next}, .id = new_anchor(next)};
    }
    // Of the slots that the viewer holds too, the one with the newer picture.
    const auto shared = [this](int slot) { return slots_[slot] == (*requested_)[slot] ? slots_[slot] : 0; };
    const std::uint8_t slot = shared(0) <= shared(1) ? 1 : 0;
    if (shared(slot) == 0) return std::nullopt;
    return Choice{.setup = {.kind = RefSetup::Kind::Recover, .slot = slot}, .id = slots_[slot]};
}

Anchors::Fallback Anchors::give_up(LtrMode::Kind mode) {
    const auto held = std::exchange(requested_, std::nullopt);
    if (!held) return Fallback::None;
    if (mode == LtrMode::Kind::Restart) {
        LOG_THROTTLED(INFO, 1s, "a viewer lost frames; restarting the encoder with long-term references");
        ltr_restart_ = true;
        return Fallback::RestartWithLtr;
    }
    LOG_THROTTLED(INFO, 1s, "a viewer holds anchors [{}], this encoder [{}]; sending a keyframe",
                  fmt::join(*held, ", "), fmt::join(slots_, ", "));
    keyframe_pending_ = true;
    return Fallback::Keyframe;
}

void Anchors::record(const LtrMode& mode, vadro::VideoFrame& frame, Instant now) {
    const Choice choice = std::exchange(pending_, std::nullopt).value_or(Choice{});
    const auto token = mode.kind == LtrMode::Kind::Tokens ? mode.token : std::nullopt;

    if (prask::contains_key_frame(frame)) {
        frame.set_anchor(new_anchor(0));
        slots_.fill(frame.anchor());
        slot_ = 0;
        last_mark_ = now;
        requested_.reset();
        keyframe_pending_ = false;
        sent_.clear();
        remember(token, frame.anchor());
        return;
    }
    if (token) {
        slot_ = 1 - slot_;
        frame.set_anchor(new_anchor(slot_));
        remember(token, frame.anchor());
    }
    if (choice.setup.kind == RefSetup::Kind::Mark) {
        slot_ = choice.setup.slot;
        slots_[slot_] = choice.id;
        last_mark_ = now;
        frame.set_anchor(choice.id);
    } else if (choice.setup.kind == RefSetup::Kind::Recover) {
        requested_.reset();
        LOG_THROTTLED(INFO, 1s, "recovering a viewer from anchor {} instead of a keyframe", choice.id);
        frame.set_recover_from(choice.id);
    }
}

void Anchors::remember(std::optional<std::int64_t> token, AnchorId id) {
    if (!token) return;
    if (sent_.size() == MAX_SENT) sent_.pop_front();
    sent_.push_back({.token = *token, .id = id});
}

void Anchors::reset(bool keep_ltr_restart) {
    const bool restart = keep_ltr_restart && ltr_restart_;
    *this = {};
    ltr_restart_ = restart;
}

void request(const std::string& name, std::span<const AnchorId> held) {
    with_record(name, [&](Anchors& record) { record.request(held); });
}

void confirm(const std::string& name, std::span<const AnchorId> decoded) {
    if (LOSSY_VIEWERS == 1) with_record(name, [&](Anchors& record) { record.confirm(decoded); });
}

Anchors::Fallback prepare(const std::string& name, prask::EncoderApi& encoder) {
    if (LOSSY_VIEWERS == 0) return Anchors::Fallback::None;
    return with_record(name, [&](Anchors& record) { return record.prepare(encoder, Clock::now()); });
}

void record(const std::string& name, const prask::EncoderApi& encoder, vadro::VideoFrame& frame) {
    if (LOSSY_VIEWERS > 0)
        with_record(name, [&](Anchors& record) { record.record(encoder.ltr(), frame, Clock::now()); });
}

bool owes_frame(const std::string& name) {
    return LOSSY_VIEWERS > 0 && with_record(name, &Anchors::owes_frame);
}

bool ltr_restart(const std::string& name) {
    return LOSSY_VIEWERS > 0 && with_record(name, &Anchors::ltr_restart);
}

void reset(const std::string& name) {
    (*anchors().lock())[name].reset(LOSSY_VIEWERS > 0);
}

}  // namespace kelvoran::server::video_anchors
