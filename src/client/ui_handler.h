// What a session tells the user interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/message.h"
#include "client/media/frame_timings.h"
#include "client/message_box.h"
#include "prask/codec_format.h"
#include "prask/decode/image.h"

namespace kelvoran::client {

struct ConnectionInfo {
    bool secured = false;
    bool direct = false;
    std::string transport;
};

/// Each source fills in what it knows.
struct QualityStatus {
    std::optional<std::string> speed{};
    std::map<int, int> fps{};  ///< By display.
    std::optional<std::string> chroma{};
    std::optional<prask::CodecFormat> codec_format{};
    std::optional<std::uint32_t> delay{};
    std::optional<std::uint32_t> target_bitrate{};
};

/// Called on the session's task, except where a member names the decode threads. No member may block, and every
/// argument is valid only during the call.
class InvokeUiSession {
public:
    virtual ~InvokeUiSession() = default;

    /// Any thread may show a box. `retry` says that connecting again makes sense.
    virtual void msgbox(const MessageBox& box, bool retry) = 0;
    virtual void cancel_msgbox(std::string_view tag) = 0;

    /// A link to the host is up, and the login comes next.
    virtual void on_connection(const ConnectionInfo& connection) = 0;
    /// The login succeeded. `current_display` is a valid index.
    virtual void set_peer_info(const vadro::PeerInfo& peer) = 0;
    virtual void on_connected() = 0;
    /// There is something to show, so the box that says we are waiting for it can go.
    virtual void close_success() = 0;

    /// The place and scale of the display being shown.
    virtual void set_display(const vadro::DisplayInfo& display) = 0;
    virtual void set_displays(const vadro::PeerInfo& peer) = 0;
    virtual void on_switch_display(const vadro::SwitchDisplay& display) = 0;

    /// `colors` holds raw RGBA pixels.
    virtual void set_cursor_data(const vadro::CursorData& cursor) = 0;
    virtual void set_cursor_id(std::uint64_t id) = 0;
    virtual void set_cursor_position(const vadro::CursorPosition& position) = 0;

    virtual void on_input_ack(const vadro::InputAck& ack) = 0;
    virtual void on_focus_report(const vadro::FocusReport& report) = 0;
    virtual void update_quality_status(const QualityStatus& status) = 0;

    /// On the display's decode thread, with the decoder's own buffer.
    virtual void on_frame(int display, const prask::ImageRgb& image) = 0;
    /// On any decode thread.
    virtual void on_timing(const TimingReport& report) = 0;
};

}  // namespace kelvoran::client
