// Which of the host's displays a peer watches, and what it may ask about them.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "server/connection/context.h"
#include "server/connection/control/retina.h"
#include "server/video/video_service.h"

namespace kelvoran::server {

/// For a session with a picture. A camera session has one too, but this host has no camera to list.
/// Display numbers are taken as the peer sent them, and may be anything.
class Displays {
public:
    Displays(ConnectionContext& context, VideoSource source) : context_(context), source_(source) {}

    /// Adds the displays to the answer to the login.
    Task<Result<>> describe(vadro::PeerInfo& info);
    /// Begins to watch the main display. False if `describe` could not list any.
    bool start();

    std::size_t current() const { return current_; }
    const Retina& retina() const { return retina_; }

    // The peer's requests.
    Task<> switch_display(const vadro::SwitchDisplay& request);
    void capture_displays(const vadro::CaptureDisplays& request);
    Task<> send_geometry(std::int64_t display);
    Task<> change_resolution(std::int64_t display, const vadro::Resolution& resolution);

    // The services' news, before it goes to the peer.
    void on_displays_changed(const vadro::PeerInfo& info);
    /// What to send in its place, if the position has to be scaled.
    std::optional<vadro::Message> on_cursor_moved(const vadro::CursorPosition& position);

private:
    std::size_t source_count() const;
    std::set<std::size_t> valid_indices(const google::protobuf::RepeatedField<std::int32_t>& indices) const;
    void watch(const std::set<std::size_t>& indices, CaptureChange change) const;
    void show(std::size_t index);
    void follow_cursor(const vadro::CursorPosition& position);

    ConnectionContext& context_;
    const VideoSource source_;
    /// As the peer was last told of them.
    std::optional<std::vector<vadro::DisplayInfo>> known_;
    std::size_t current_ = 0;
    Retina retina_;
};

}  // namespace kelvoran::server
