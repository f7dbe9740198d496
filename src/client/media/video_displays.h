// The session loop's end of the video: one decode thread for each display that has sent a frame.
#pragma once

#include <map>
#include <memory>
#include <optional>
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

private:
    std::shared_ptr<VideoChannel> channel_ = std::make_shared<VideoChannel>();
};

class VideoDisplays {
public:
    /// Each display costs a thread and a decoder, and it is the host that names them.
    static constexpr std::size_t MAX_DISPLAYS = 64;

    explicit VideoDisplays(std::shared_ptr<Session> session) : session_(std::move(session)) {}

    /// Hands the frame to its display's thread, which the first frame starts.
    void on_frame(vadro::VideoFrame frame);

    /// Call it with every request on its way to the host: one that asks for a key frame makes waiting frames useless.
    void on_outgoing(const vadro::Misc& request);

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

    std::shared_ptr<Session> session_;
    std::map<int, VideoThread> threads_;
    prask::CodecFormat format_ = prask::CodecFormat::Unknown;
    bool recording_announced_ = false;
};

}  // namespace kelvoran::client
