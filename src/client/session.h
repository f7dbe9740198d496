// One remote-desktop session, as the user interface drives it. It lives through any number of connections, its rounds.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "client/connect/client.h"
#include "client/input/input_events.h"
#include "client/interface.h"
#include "client/media/frame_timings.h"
#include "client/media/video_budget.h"
#include "client/ui_handler.h"
#include "rt/channel.h"
#include "rt/notifier.h"

namespace kelvoran::client {

/// What the host's user currently lets this session do.
struct HostPermissions {
    std::atomic<bool> keyboard = true;
    std::atomic<bool> clipboard = true;
    std::atomic<bool> file_transfer = true;
};

/// One connection's number and its ends of the command channel.
struct Round {
    std::uint32_t number = 0;
    rt::Sender<Data> sender;
    rt::Receiver<Data> commands;
};

/// Always held by `std::shared_ptr`: a round and its threads keep their session alive. Any thread may call any member,
/// and none waits for the host.
class Session : public Interface, public std::enable_shared_from_this<Session> {
public:
    using Connector = std::function<Task<Result<ConnectOutcome>>(ConnectRequest, std::shared_ptr<Interface>)>;

    /// `password` is tried before the user is asked for one. Each round gets its link from `connector`.
    Session(LoginConfigHandler login, std::string password, std::shared_ptr<InvokeUiSession> ui,
            Connector connector = Client::start);

    // Rounds.

    /// Ends the connected round, if there is one, and starts the next. Does nothing while a round is still connecting
    /// or once the session is closed.
    void reconnect();
    /// Ends the session for good, whatever its round is doing.
    void close();
    rt::Latch& closed() { return closed_; }
    /// 1 during the first round.
    std::uint32_t connect_count() const { return rounds_.lock()->round; }
    /// No round is connecting or connected: the host has ended the session, its link has closed, or the session is
    /// closed. What is sent then reaches no host until the next round.
    bool is_disconnected() const { return closed_.is_set() || rounds_.lock()->phase == RoundPhase::Disconnected; }
    Task<Result<ConnectOutcome>> connect(ConnectRequest request) {
        return connector_(std::move(request), shared_from_this());
    }
    /// A round reports on itself. What it says after a newer one has started counts for nothing.
    void handle_connected(std::uint32_t round);
    void handle_disconnected(std::uint32_t round);

    void send(Data command) override;
    void msgbox(const MessageBox& box) override;

    // Input.

    void send_mouse(const MouseInput& input);
    void send_mouse_precise(const MouseInput& input, const PrecisePoint& point);
    /// An unknown name sends nothing.
    void input_key(std::string_view name, KeyAction action, Modifiers modifiers);

    // Displays.

    void request_keyframe(int display);
    void change_resolution(int display, int width, int height);
    /// Shared by the decode threads of all rounds, as those of an old round may still be at work.
    const std::shared_ptr<VideoBudget>& video_budget() const { return video_budget_; }

    // News from the host. These write the peer's file.

    void handle_peer_info(vadro::PeerInfo peer);
    /// Remembers the size of a display that we asked for. The interface hears of the switch through
    /// `show_switched_display`, at the pace that its caller keeps.
    void handle_peer_switch_display(const vadro::SwitchDisplay& display);
    void show_switched_display(const vadro::SwitchDisplay& display);

    // Latency.

    /// Learns the host's clock from its delay probe.
    void note_host_clock(const vadro::TestDelay& probe);
    /// Called by the decode threads for each frame shown.
    void record_frame_timing(const vadro::VideoFrame& frame, Duration decode_time);

    // Settings.

    std::string get_option(std::string_view key) const;
    bool get_toggle_option(std::string_view key) const { return login_config()->get_toggle_option(key); }
    /// As remembered from the last login.
    std::string peer_platform() const { return login_config()->config.info.platform; }
    std::string_view get_path_sep(bool is_remote) const;
    bool is_text_clipboard_required() const;

    bool is_default() const { return conn_type() == vadro::DEFAULT_CONN; }
    bool is_file_transfer() const { return conn_type() == vadro::FILE_TRANSFER; }
    bool is_port_forward() const { return conn_type() == vadro::PORT_FORWARD || conn_type() == vadro::RDP; }
    bool is_view_camera() const { return conn_type() == vadro::VIEW_CAMERA; }
    bool is_terminal() const { return conn_type() == vadro::TERMINAL; }
    vadro::ConnType conn_type() const { return login_config()->conn_type; }

    const std::string& password() const { return password_; }
    InvokeUiSession& ui() const { return *ui_; }
    HostPermissions& host_allows() { return host_allows_; }

private:
    enum class RoundPhase { Connecting, Connected, Disconnected };

    struct RoundState {
        std::uint32_t round = 0;
        RoundPhase phase = RoundPhase::Disconnected;
        rt::Sender<Data> command_slot;
    };

    struct ResolutionRequest {
        Instant at;
        int display = 0;
        LoginConfigHandler::Resolution size;
    };

    struct Latency {
        FrameTimings frame_timings;
        /// Our clock minus the host's, in milliseconds.
        std::optional<std::int64_t> host_clock_offset;
    };

    std::optional<Round> begin_round();
    void set_phase(std::uint32_t round, RoundPhase phase);
    InputPreferences input_preferences() const { return InputPreferences::of(*login_config()); }

    const std::string password_;
    const std::shared_ptr<InvokeUiSession> ui_;
    const Connector connector_;
    rt::Guarded<RoundState> rounds_;
    rt::Latch closed_;
    HostPermissions host_allows_;
    rt::Guarded<ResolutionRequest> last_resolution_request_;
    rt::Guarded<Latency> latency_;
    const std::shared_ptr<VideoBudget> video_budget_ = std::make_shared<VideoBudget>();
};

}  // namespace kelvoran::client
