#include "client/session.h"

#include "client/io_loop/round.h"
#include "client/login/os_login.h"
#include "client/messages.h"

namespace kelvoran::client {
namespace {

/// A display that takes the requested size within this time is taken to have done so because we asked.
constexpr auto RESOLUTION_ANSWER_TIME = 15s;

}  // namespace

Session::Session(LoginConfigHandler login, std::string password, std::shared_ptr<InvokeUiSession> ui,
                 Connector connector)
    : Interface(std::move(login)),
      password_(std::move(password)),
      ui_(std::move(ui)),
      connector_(std::move(connector)) {}

void Session::reconnect() {
    if (auto round = begin_round()) {
        login_config()->peer_info.reset();
        rt::spawn(io_loop(shared_from_this(), std::move(*round)));
    }
}

// The channel is in place before the round runs, so no command can fall between two rounds.
std::optional<Round> Session::begin_round() {
    auto [sender, commands] = rt::unbounded_channel<Data>();
    const auto state = rounds_.lock();
    if (closed_.is_set() || state->phase == RoundPhase::Connecting) return std::nullopt;
    if (state->phase == RoundPhase::Connected) state->command_slot.send(data::Close{});

    *state = {.round = state->round + 1, .phase = RoundPhase::Connecting, .command_slot = sender};
    return Round{.number = state->round, .sender = std::move(sender), .commands = std::move(commands)};
}

void Session::close() {
    closed_.set();
    send(data::Close{});
}

void Session::handle_connected(std::uint32_t round) {
    set_phase(round, RoundPhase::Connected);
}

void Session::handle_disconnected(std::uint32_t round) {
    set_phase(round, RoundPhase::Disconnected);
}

void Session::set_phase(std::uint32_t round, RoundPhase phase) {
    if (const auto state = rounds_.lock(); state->round == round) state->phase = phase;
}

void Session::send(Data command) {
    rounds_.lock()->command_slot.send(std::move(command));
}

void Session::msgbox(const MessageBox& box) {
    RetryHints hints{.over_websocket = vadro_common::config::use_ws()};
    if (const auto login = login_config(); login->direct == true) hints.relay_may_help = !login->received;
    ui_->msgbox(box, is_worth_retrying(box, hints));
}

void Session::send_mouse(const MouseInput& input) {
    for (vadro::MouseEvent& event : mouse_events(input, input_preferences())) {
        send_message(message_of(std::move(event)));
    }
}

void Session::send_mouse_precise(const MouseInput& input, const PrecisePoint& point) {
    send_message(message_of(precise_mouse_event(input, point, input_preferences())));
}

void Session::input_key(std::string_view name, KeyAction action, Modifiers modifiers) {
    if (const auto key = key_named(name)) {
        send_message(message_of(key_event(*key, action, modifiers, input_preferences())));
    }
}

void Session::request_keyframe(int display) {
    const bool for_one_display = login_config()->features().keyframe_request();
    send_message(misc_message([&](vadro::Misc& misc) {
        if (for_one_display) {
            misc.set_request_keyframe(display);
        } else {
            misc.set_refresh_video(true);
        }
    }));
}

void Session::change_resolution(int display, int width, int height) {
    last_resolution_request_.replace({.at = Clock::now(), .display = display, .size = {width, height}});

    vadro::Resolution resolution;
    resolution.set_width(width);
    resolution.set_height(height);
    const bool names_display = login_config()->is_version_at_least("1.2.4");
    send_message(misc_message([&](vadro::Misc& misc) {
        if (names_display) {
            misc.mutable_change_display_resolution()->set_display(display);
            *misc.mutable_change_display_resolution()->mutable_resolution() = resolution;
        } else {
            *misc.mutable_change_resolution() = resolution;
        }
    }));
}

void Session::handle_peer_info(vadro::PeerInfo peer) {
    LOG_DEBUG("handle_peer_info :{}", peer.ShortDebugString());
    login_config()->peer_info = peer;
    login_config()->handle_peer_info(peer);

    const bool shows_picture = is_default() || is_view_camera();
    if (shows_picture && peer.displays().empty()) {
        msgbox(MessageBox::error("No displays"));
        return;
    }
    if (peer.current_display() < 0 || peer.current_display() >= peer.displays_size()) peer.set_current_display(0);

    if (is_default()) {
        const auto custom = login_config()->get_custom_resolution(peer.current_display());
        if (custom) change_resolution(peer.current_display(), custom->w, custom->h);
        start_os_login(shared_from_this(), peer);
    }
    if (shows_picture) ui_->set_display(peer.displays(peer.current_display()));
    ui_->set_peer_info(peer);
    if (shows_picture) msgbox({.type = "success", .title = "Successful", .text = "Connected, waiting for image..."});
    ui_->on_connected();
    if (is_file_transfer()) ui_->close_success();
}

void Session::show_switched_display(const vadro::SwitchDisplay& display) {
    ui_->on_switch_display(display);
    if (display.width() < 1 || display.height() < 1) return;

    vadro::DisplayInfo shown;
    shown.set_x(display.x());
    shown.set_y(display.y());
    shown.set_width(display.width());
    shown.set_height(display.height());
    shown.set_scale(1.0);
    if (const auto login = login_config();
        login->peer_info && display.display() >= 0 && display.display() < login->peer_info->displays_size()) {
        shown.set_scale(login->peer_info->displays(display.display()).scale());
    }
    ui_->set_display(shown);
}

// Only a size that we asked for is restored at the next login; one that the host's user chose is theirs.
void Session::handle_peer_switch_display(const vadro::SwitchDisplay& display) {
    using Resolution = LoginConfigHandler::Resolution;
    const Resolution size{display.width(), display.height()};
    const Resolution original{display.original_resolution().width(), display.original_resolution().height()};
    const ResolutionRequest request = last_resolution_request_.copy();
    if (size != original && request.display != display.display()) return;

    const bool ours = size != original && size == request.size && Clock::now() - request.at < RESOLUTION_ANSWER_TIME;
    login_config()->set_custom_resolution(display.display(), ours ? std::optional(size) : std::nullopt);
}

void Session::note_host_clock(const vadro::TestDelay& probe) {
    if (probe.from_client() || probe.time() <= 0) return;
    const std::int64_t sent_at = rt::unix_millis() - probe.last_delay() / 2;
    latency_.lock()->host_clock_offset = sent_at - probe.time();
}

void Session::record_frame_timing(const vadro::VideoFrame& frame, Duration decode_time) {
    using std::chrono::microseconds;
    FrameTimings::Sample sample{.decode = std::chrono::duration_cast<microseconds>(decode_time)};
    if (frame.host_latency_us() != 0) sample.host = microseconds(frame.host_latency_us());

    std::optional<TimingReport> report;
    {
        const auto latency = latency_.lock();
        if (frame.host_time_ms() > 0 && latency->host_clock_offset) {
            sample.e2e = end_to_end_latency(frame.host_time_ms(), *latency->host_clock_offset, rt::unix_millis());
        }
        report = latency->frame_timings.record(sample, Clock::now());
    }
    if (report) ui_->on_timing(*report);
}

std::string Session::get_option(std::string_view key) const {
    const auto login = login_config();
    return key == "remote_dir" ? login->get_remote_dir() : login->get_option(key);
}

std::string_view Session::get_path_sep(bool is_remote) const {
    return is_remote && peer_platform() == "Windows" ? "\\" : "/";
}

bool Session::is_text_clipboard_required() const {
    const auto login = login_config();
    return host_allows_.clipboard && host_allows_.keyboard && !login->config.disable_clipboard &&
           !login->config.view_only;
}

}  // namespace kelvoran::client
