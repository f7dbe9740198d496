// The session loop's end of the video: one decode thread for each display that has sent a frame.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "client/io_loop/fps_control.h"
#include "client/media/video_handler.h"

namespace kelvoran::client {

/// Owns one decode thread. Dropping it ends the thread, without waiting for the frame in hand.
class VideoThread {
public:
    VideoThread(std::shared_ptr<Session> session, int display);
    VideoThread(const VideoThread&) = delete;
    ~VideoThread() { channel_->queue.close(); }

    VideoChannel* operator->() const { return channel_.get(); }

    /// Throws what the thread's work threw, if it did, and so ended the thread: the session loop ends the session
    /// with it, as with what its own work throws, rather than leave the display dark and say nothing.
    void rethrow_failure() const;

private:
    std::shared_ptr<VideoChannel> channel_;
    std::shared_ptr<rt::Guarded<std::exception_ptr>> failure_ = std::make_shared<rt::Guarded<std::exception_ptr>>();
};

/// Decodes the displays that we have asked the host for, and drops the frames of any other: it is the host that names
/// displays, and each costs a thread and a decoder.
class VideoDisplays {
public:
    /// However many the user asks for.
    static constexpr std::size_t MAX_DISPLAYS = 64;
    /// A detail layer's frames carry this plus the index of the display that they show part of.
    static constexpr int DETAIL_DISPLAY_BASE = 1000;

    /// Until the login says otherwise, the host's first display is the one shown.
    explicit VideoDisplays(std::shared_ptr<Session> session) : session_(std::move(session)) {}

    /// The host shows the display that it calls current, and no other until asked.
    void on_login(const vadro::PeerInfo& peer);

    /// Hands the frame to its display's thread, which the first frame starts.
    void on_frame(vadro::VideoFrame frame);

    /// Call it with every request on its way to the host: it may choose displays, and one that asks for a key frame
    /// makes waiting frames useless.
    void on_outgoing(const vadro::Misc& request);

    /// Whether we have asked the host to stop streaming the display, and not for it again since. What the host tells
    /// of such a display may have been on its way before it heard.
    bool has_released(int display) const { return released_.contains(display); }

    /// Frames were lost on the way, of whichever display.
    void on_video_lost();

    /// Without a display, resets all.
    void reset_decoder(std::optional<int> display);

    /// Tells the threads and the host, once, that `recording` or `recording_permitted` has changed.
    void update_record_state();

    /// For each display, what it could recover from.
    std::vector<vadro::VideoRecover> decoded_anchors() const;

    /// How each decoder has fared in the `elapsed` time since the last call.
    std::vector<DisplayLoad> take_loads(Duration elapsed);
    std::optional<vadro::Chroma> chroma() const;
    prask::CodecFormat format() const { return format_; }

private:
    const VideoThread* thread_for(int display);
    void recover_video(int display, const VideoThread& thread);
    /// As the host changes what it captures for us.
    void choose_displays(const vadro::Misc& request);
    bool is_wanted(int display) const;

    std::shared_ptr<Session> session_;
    std::set<int> wanted_{0};
    std::set<int> released_;
    std::optional<int> detail_;  ///< The display number of the detail layer's frames.
    std::map<int, VideoThread> threads_;
    bool started_ = false;  ///< A thread, in this round.
    prask::CodecFormat format_ = prask::CodecFormat::Unknown;
    bool recording_announced_ = false;
};

}  // namespace kelvoran::client
