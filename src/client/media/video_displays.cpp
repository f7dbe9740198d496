#include "client/media/video_displays.h"

#include <limits>

#include "client/messages.h"
#include "client/session.h"
#include "rt/exceptions.h"
#include "rt/thread.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::client {
namespace {

vadro::VideoRecover recovery_point(int display, Anchors anchors) {
    vadro::VideoRecover recover;
    recover.set_display(display);
    recover.mutable_anchors()->Add(anchors.begin(), anchors.end());
    return recover;
}

bool refreshes(const vadro::Misc& request, int display) {
    return request.has_refresh_video() ||
           (request.has_refresh_video_display() && request.refresh_video_display() == display) ||
           (request.has_request_keyframe() && request.request_keyframe() == display);
}

}  // namespace

VideoThread::VideoThread(std::shared_ptr<Session> session, int display)
    : channel_(std::make_shared<VideoChannel>(session->video_budget())) {
    rt::spawn_thread(fmt::format("decode-{}", display), [session = std::move(session), channel = channel_,
                                                         failure = failure_, display] {
        try {
            VideoHandler(session, channel, display).run();
        } catch (...) {
            const std::exception_ptr caught = std::current_exception();
            LOG_UNFAILING(Warn, "The decoder of display #{} stopped: {}", display, rt::describe(caught));
            failure->replace(caught);
        }
    });
}

void VideoThread::rethrow_failure() const {
    if (const std::exception_ptr failure = failure_->copy()) std::rethrow_exception(failure);
}

void VideoDisplays::on_login(const vadro::PeerInfo& peer) {
    const int current = peer.current_display();
    wanted_ = {current >= 0 && current < peer.displays_size() ? current : 0};
    released_.clear();
    std::erase_if(threads_, [this](const auto& entry) { return !is_wanted(entry.first); });
}

void VideoDisplays::on_frame(vadro::VideoFrame frame) {
    const int display = frame.display();
    const VideoThread* thread = thread_for(display);
    if (thread == nullptr) {
        LOG_THROTTLED(WARN, 1s, "Dropped a video frame for display {}", display);
        return;
    }
    thread->rethrow_failure();
    format_ = prask::codec_format_of(frame);

    MediaQueue& queue = (*thread)->queue;
    const bool resumes = prask::contains_key_frame(frame) || frame.recover_from() != 0;
    const auto pushed =
        resumes ? queue.push(media::Frame{std::move(frame)}) : queue.push(media::QueuedFrame{std::move(frame)});
    if (pushed != MediaQueue::Pushed::Queued) recover_video(display, *thread);
}

const VideoThread* VideoDisplays::thread_for(int display) {
    if (const auto known = threads_.find(display); known != threads_.end()) return &known->second;
    if (display < 0 || !is_wanted(display) || threads_.size() == MAX_DISPLAYS) return nullptr;

    const VideoThread& thread = threads_.try_emplace(display, session_, display).first->second;
    if (recording_announced_) thread->queue.push(media::Record{true});
    if (!std::exchange(started_, true)) {
        using namespace vadro_common::config;
        const bool automatic = LocalConfig::get_option(keys::ALLOW_AUTO_RECORD_OUTGOING) == "Y";
        session_->login_config()->recording = automatic;
        update_record_state();
    }
    return &thread;
}

void VideoDisplays::on_outgoing(const vadro::Misc& request) {
    choose_displays(request);
    for (const auto& [display, thread] : threads_) {
        if (refreshes(request, display)) thread->discard = true;
    }
}

// The host reads a request to capture as this does, and streams no display that it has not been asked for.
void VideoDisplays::choose_displays(const vadro::Misc& request) {
    const std::set<int> before = wanted_;
    if (request.has_switch_display()) {
        wanted_.insert(request.switch_display().display());
    } else if (request.has_capture_displays()) {
        const vadro::CaptureDisplays& capture = request.capture_displays();
        if (!capture.add().empty()) {
            wanted_.insert(capture.add().begin(), capture.add().end());
        } else if (!capture.sub().empty()) {
            for (const int display : capture.sub()) wanted_.erase(display);
        } else {
            wanted_ = {capture.set().begin(), capture.set().end()};
        }
    } else if (request.has_view_request()) {
        // One layer at most, which moves with each request.
        const int display = request.view_request().display();
        detail_ = display >= 0 && display <= std::numeric_limits<int>::max() - DETAIL_DISPLAY_BASE
                      ? std::optional(DETAIL_DISPLAY_BASE + display)
                      : std::nullopt;
    } else {
        return;
    }
    for (const int display : before) {
        if (!wanted_.contains(display)) released_.insert(display);
    }
    for (const int display : wanted_) released_.erase(display);
    // A thread that stays would keep its decoder, and so its share of the budget.
    std::erase_if(threads_, [this](const auto& entry) { return !is_wanted(entry.first); });
}

bool VideoDisplays::is_wanted(int display) const {
    return wanted_.contains(display) || display == detail_;
}

void VideoDisplays::on_video_lost() {
    LOG_THROTTLED(INFO, 1s, "video datagram frame lost; recovering");
    for (const auto& [display, thread] : threads_) recover_video(display, thread);
}

// A frame built on a reference that we still hold is far smaller than a key frame.
void VideoDisplays::recover_video(int display, const VideoThread& thread) {
    thread->discard = true;
    const Anchors anchors = thread->status.lock()->anchors;
    if (anchors == Anchors{}) {
        session_->request_keyframe(display);
    } else {
        session_->send_message(
            misc_message([&](vadro::Misc& misc) { *misc.mutable_video_recover() = recovery_point(display, anchors); }));
    }
}

void VideoDisplays::reset_decoder(std::optional<int> display) {
    for (const auto& [index, thread] : threads_) {
        if (display.value_or(index) == index) thread->queue.push(media::DecoderReset{});
    }
}

void VideoDisplays::update_record_state() {
    bool on = false;
    {
        const auto login = session_->login_config();
        on = login->recording = login->recording && login->recording_permitted;
    }
    if (std::exchange(recording_announced_, on) == on) return;

    LOG_INFO("record screen start: {}", on);
    for (const auto& [display, thread] : threads_) thread->queue.push(media::Record{on});
    session_->send_message(misc_message([on](vadro::Misc& misc) { misc.set_client_record_status(on); }));
}

std::vector<vadro::VideoRecover> VideoDisplays::decoded_anchors() const {
    std::vector<vadro::VideoRecover> points;
    for (const auto& [display, thread] : threads_) {
        points.push_back(recovery_point(display, thread->status.lock()->anchors));
    }
    return points;
}

std::vector<DisplayLoad> VideoDisplays::take_loads(Duration elapsed) {
    std::vector<DisplayLoad> loads;
    for (const auto& [display, thread] : threads_) {
        // Asked for each second, so a display whose thread has stopped is told of even when no frame follows.
        thread.rethrow_failure();
        const std::size_t queued = thread->queue.queued_frames();
        const auto status = thread->status.lock();
        const auto frames = static_cast<std::int64_t>(std::exchange(status->decoded_frames, 0));
        loads.push_back({
            .display = display,
            .fps = static_cast<int>(frames * 1000 / rt::to_millis(elapsed)),
            .queued = queued,
            .decode_rate = status->decode_rate,
        });
    }
    return loads;
}

std::optional<vadro::Chroma> VideoDisplays::chroma() const {
    for (const auto& [display, thread] : threads_) {
        if (const auto chroma = thread->status.lock()->chroma) return chroma;
    }
    return std::nullopt;
}

}  // namespace kelvoran::client
