#include "client/io_loop/remote.h"

#include "client/io_loop/host_bounds.h"
#include "client/messages.h"
#include "client/screenshot.h"
#include "common/packet_limits.h"
#include "platform/memory.h"
#include "rt/blocking.h"
#include "rt/exceptions.h"
#include "transport/relay/controller_leg.h"
#include "transport/relay/relay_quic.h"
#include "vadro_common/config/config.h"
#include "vadro_common/wire.h"

namespace kelvoran::client {
namespace {

using vadro::Message;
using vadro::Misc;
using vadro_common::config::Config;
namespace keys = vadro_common::config::keys;

/// A packet this long may have been read into a great many small blocks, such as the entries of a large listing.
constexpr std::size_t MANY_BLOCKS_FROM = 4 << 20;

/// A living host probes the delay every second.
constexpr auto SILENCE_LIMIT = 30s;
constexpr auto STATUS_PERIOD = 1s;

Message screenshot_request(const data::TakeScreenshot& command) {
    Message message;
    message.mutable_screenshot_request()->set_display(command.display);
    message.mutable_screenshot_request()->set_sid(command.sid);
    return message;
}

}  // namespace

Remote::Remote(std::shared_ptr<Session> session, Round& round, PeerLink& link,
               std::optional<trusted_devices::client::Session> trusted)
    : session_(std::move(session)),
      commands_(round.commands),
      link_(link),
      login_(*session_, std::move(trusted)),
      notices_(*session_, link),
      video_(session_),
      sound_(*session_, link, round.sender),
      cursors_(session_->ui()),
      displays_(*session_),
      clipboard_(session_, round.sender),
      statistics_(*session_, link, video_),
      files_(*session_, link, round.sender),
      datagrams_(session_->is_default() ? DatagramIn::on(link, video_) : std::nullopt),
      silence_timer_(rt::Interval::delayed(SILENCE_LIMIT)),
      status_timer_(STATUS_PERIOD) {}

Task<> Remote::run() {
    while (running_) {
        // Whatever a handler throws, a failed allocation above all, ends the connection as a lost one ends, and the
        // rest of the session's end still runs.
        std::exception_ptr failure;
        try {
            co_await rt::select(
                rt::on(link_, [this](vadro_common::Received received) { return on_received(std::move(received)); }),
                // The round holds a sender, so the channel never finishes.
                rt::on(commands_,
                       [this](std::optional<Data> command) { return handle_msg_from_ui(std::move(*command)); }),
                rt::on(datagrams_, [this](DatagramIn::Frames frames) { return on_datagram_frames(std::move(frames)); }),
                rt::on(viewer_, [this](webrtc_video::Event event) { return on_webrtc_video(std::move(event)); }),
                rt::on(files_.transfers(), [this] { return files_.transfers().send_next_blocks(); }),
                rt::on(displays_.held(), [this] { displays_.pass_on(Clock::now()); }),
                rt::on(silence_timer_, [this] { on_silence_check(); }),
                rt::on(status_timer_, [this] { on_status_tick(); }));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) end_with_failure(failure);
    }
    if (logged_in_) co_await files_.save_unfinished_jobs();
}

Task<> Remote::on_received(vadro_common::Received received) {
    if (!received) co_return lose_connection(received.error(), received.error().message());
    if (!*received) co_return lose_connection(Error("Reset by the peer"), "the relay closed it");
    if (!std::exchange(received_, true)) session_->update_received(true);
    co_await handle_msg_from_peer(**received);
}

Task<> Remote::handle_msg_from_peer(ByteView packet) {
    co_await dispatch(packet);
    // The blocks are freed by now, but the allocator keeps them, in the heap of whichever thread read the packet.
    if (packet.size() >= MANY_BLOCKS_FROM) platform::return_free_pages();
}

Task<> Remote::dispatch(ByteView packet) {
    auto parsed = vadro_common::parse_from_bytes<Message>(packet, host_message_bounds(), MOST_ENTRIES);
    if (!parsed) {
        // More than an honest host sends, and it may come again: the session ends, but a damaged packet is dropped.
        if (parsed.error().is(std::errc::value_too_large)) end_with(parsed.error());
        co_return;
    }
    Message& message = *parsed;

    switch (message.union_case()) {
        case Message::kHash: co_return co_await on_hash(message.hash());
        case Message::kLoginResponse: co_return co_await on_login_response(message.login_response());
        case Message::kVideoFrame: co_return on_video_frame(std::move(*message.mutable_video_frame()));
        case Message::kAudioFrame:
            co_return sound_.on_audio_frame(std::move(*message.mutable_audio_frame()->mutable_data()));
        case Message::kVoiceCallRequest: co_return sound_.on_voice_call_request(message.voice_call_request());
        case Message::kVoiceCallResponse:
            co_return co_await sound_.on_voice_call_response(message.voice_call_response());
        case Message::kTestDelay: co_return on_test_delay(message);
        case Message::kMisc: co_return on_misc(message.misc());
        case Message::kCursorData: co_return cursors_.on_shape(std::move(*message.mutable_cursor_data()));
        case Message::kCursorId: co_return cursors_.on_id(message.cursor_id());
        case Message::kCursorPosition: co_return session_->ui().set_cursor_position(message.cursor_position());
        case Message::kClipboard:
        case Message::kMultiClipboards: co_return clipboard_.on_host_clipboard(std::move(message));
        case Message::kMessageBox: co_return notices_.on_message_box(message.message_box());
        case Message::kPeerInfo: co_return on_display_list(std::move(*message.mutable_peer_info()));
        case Message::kFileResponse: co_return co_await files_.on_response(*message.mutable_file_response());
        case Message::kFileAction: co_return files_.on_action(message.file_action());
        case Message::kScreenshotResponse:
            co_return screenshot::set_screenshot(std::move(*message.mutable_screenshot_response()->mutable_data()));
        case Message::kTerminalResponse: co_return notices_.on_terminal_response(message.terminal_response());
        default: co_return;
    }
}

Task<> Remote::on_hash(vadro::Hash hash) {
    if (!co_await login_.handle_hash(session_->password(), std::move(hash), link_.stream())) stop();
}

Task<> Remote::on_login_response(vadro::LoginResponse response) {
    co_await login_.handle_response(response);
    if (response.has_error() && !login_.handle_login_error(response.error())) stop();
    if (!response.has_peer_info()) co_return;
    // The host has let us in, and pictures may be large.
    link_.stream().set_max_packet_length(LOGGED_IN_PACKET_LIMIT);

    const vadro::PeerInfo& peer = response.peer_info();
    video_.on_login(peer);
    shown_.on_login(peer);
    host_.set_peer_info(peer);
    statistics_.forget_rate();
    if (const auto refusal = host_.refusal_of(session_->conn_type())) {
        session_->msgbox(*refusal);
        session_->login_config()->handle_peer_info(peer);
        co_return stop();
    }

    // In this order, so that whatever the user copies once the session shows as connected is sent.
    if (session_->is_default()) co_await clipboard_.start(peer);
    co_await rt::blocking([&] { session_->handle_peer_info(peer); });
    cursors_.set_dedupe(!session_->login_config()->is_version_at_least("1.5.0"));
    if (session_->is_file_transfer()) co_await files_.load_last_jobs();
    logged_in_ = true;
}

void Remote::on_video_frame(vadro::VideoFrame frame) {
    if (!std::exchange(first_frame_received_, true)) {
        session_->ui().close_success();
        const auto requests = host_.restore_requests(*session_->login_config());
        for (const Message& request : requests) link_.send(request);
        if (datagrams_) datagrams_->request();
        if (Config::get_option(keys::WEBRTC_VIDEO) == "Y") viewer_ = webrtc_video::Viewer::start();
    }
    if (!datagrams_ || datagrams_->admit(frame)) video_.on_frame(std::move(frame));
}

void Remote::on_switch_display(const vadro::SwitchDisplay& display) {
    // Told of by the host's service of that display before it heard that we had left it: the window would take it
    // for the display shown.
    if (video_.has_released(display.display())) {
        LOG_DEBUG("Skipped news of display #{}, which we no longer watch", display.display());
        return;
    }
    video_.reset_decoder(display.display());
    session_->handle_peer_switch_display(display);
    displays_.on_switch(display, Clock::now());
}

// The host sends its list again whenever it changes, and the display shown may have moved in it, or gone.
void Remote::on_display_list(vadro::PeerInfo peer) {
    if (const auto display = shown_.on_list(peer)) switch_to(*display);
    displays_.on_list(std::move(peer), Clock::now());
}

void Remote::switch_to(int display) {
    LOG_INFO("The host's displays have changed: showing display #{}", display);
    Message switching = misc_message([display](Misc& misc) { misc.mutable_switch_display()->set_display(display); });
    forward(switching);
    Message capturing = misc_message([display](Misc& misc) { misc.mutable_capture_displays()->add_set(display); });
    forward(capturing);
}

void Remote::on_test_delay(const Message& probe) {
    const vadro::TestDelay& delay = probe.test_delay();
    if (delay.from_client()) return;
    link_.answer_probe(probe);
    if (viewer_ && delay.last_delay() != 0) viewer_->set_delay(std::chrono::milliseconds(delay.last_delay()));
    session_->note_host_clock(delay);
    session_->ui().update_quality_status({.delay = delay.last_delay(), .target_bitrate = delay.target_bitrate()});
}

void Remote::on_misc(const Misc& misc) {
    switch (misc.union_case()) {
        case Misc::kInputAck: return session_->ui().on_input_ack(misc.input_ack());
        case Misc::kFocusReport: return session_->ui().on_focus_report(misc.focus_report());
        case Misc::kAudioFormat: return sound_.on_audio_format(misc.audio_format());
        case Misc::kPermissionInfo: return on_permission(misc.permission_info());
        case Misc::kSwitchDisplay: return on_switch_display(misc.switch_display());
        case Misc::kSupportedEncoding:
            LOG_INFO("update supported encoding:{}", misc.supported_encoding().ShortDebugString());
            session_->login_config()->peer_encoding = misc.supported_encoding();
            return;
        case Misc::kVideoDatagramKey:
            if (datagrams_) datagrams_->on_key(misc.video_datagram_key());
            return;
        case Misc::kVideoDatagramTail:
            if (datagrams_) datagrams_->on_tail(misc.video_datagram_tail());
            return;
        case Misc::kWebrtcAnswer:
            if (viewer_) viewer_->on_answer(misc.webrtc_answer());
            return;
        case Misc::kCloseReason:
            link_.note_closed_by_peer();
            session_->msgbox(MessageBox::connection_error(misc.close_reason()));
            return stop();
        case Misc::kBackNotification:
            if (!notices_.on_back_notification(misc.back_notification())) stop();
            return;
        case Misc::kUac:
        case Misc::kForegroundWindowElevated:
        case Misc::kElevationResponse:
        case Misc::kPortableServiceRunning: return notices_.on_elevation_news(misc);
        default: return;
    }
}

void Remote::on_permission(const vadro::PermissionInfo& permission) {
    using Info = vadro::PermissionInfo;
    const bool enabled = permission.enabled();
    LOG_INFO("Change permission {} -> {}", Info::Permission_Name(permission.permission()), enabled);
    switch (permission.permission()) {
        case Info::Keyboard: session_->host_allows().keyboard = enabled; break;
        case Info::Clipboard: session_->host_allows().clipboard = enabled; break;
        case Info::File: session_->host_allows().file_transfer = enabled; break;
        case Info::Recording:
            session_->login_config()->recording_permitted = enabled;
            video_.update_record_state();
            break;
        default: break;
    }
}

Task<> Remote::on_datagram_frames(DatagramIn::Frames frames) {
    for (const Bytes& frame : frames) {
        if (running_) co_await handle_msg_from_peer(frame);
    }
}

Task<> Remote::on_webrtc_video(webrtc_video::Event event) {
    using webrtc_video::Event;
    if (const auto* frame = std::get_if<Event::Frame>(&event.what)) {
        link_.count_data(frame->bytes.size());
        co_await handle_msg_from_peer(frame->bytes);
    } else if (const auto* send = std::get_if<Event::Send>(&event.what)) {
        link_.send(*send->message);
    } else if (const auto* failed = std::get_if<Event::Failed>(&event.what)) {
        give_up_webrtc_video(failed->reason);
    } else {
        video_.on_video_lost();
    }
}

void Remote::give_up_webrtc_video(std::string_view reason) {
    LOG_INFO("WebRTC video given up: {}", reason);
    const bool media_arrived = viewer_->media_arrived();
    viewer_.reset();
    // First, so that the frame which mends the picture comes on the stream.
    Message message;
    message.mutable_misc()->set_webrtc_offer("");
    link_.send(message);
    if (media_arrived) video_.on_video_lost();
}

Task<> Remote::handle_msg_from_ui(Data command) {
    if (auto* login = std::get_if<data::Login>(&command)) {
        co_return co_await login_.handle_login_from_ui(std::move(login->password), login->remember, link_.stream());
    }
    if (const auto* files = std::get_if<data::FileCommand>(&command)) co_return co_await files_.on_command(*files);
    std::visit(Overloaded{
                   [this](data::SendMessage& send) {
                       if (!send.message.has_misc()) return forward(send.message);
                       if (!shown_.admits(send.message.misc())) {
                           LOG_INFO("Not sent, for the host lists no such display: {}",
                                    send.message.misc().ShortDebugString());
                           return;
                       }
                       shown_.on_chosen(send.message.misc());
                       forward(send.message);
                   },
                   [this](data::Close&) {
                       link_.send_close_reason("");
                       stop();
                   },
                   [this](data::InitialClipboard& initial) {
                       if (clipboard_.accept_initial(initial)) link_.send(*initial.message);
                   },
                   [this](data::RecordScreen& record) {
                       session_->login_config()->recording = record.on;
                       video_.update_record_state();
                   },
                   [this](data::ResetDecoder& reset) { video_.reset_decoder(reset.display); },
                   [this](data::TakeScreenshot& screenshot) { link_.send(screenshot_request(screenshot)); },
                   [this](data::StartVoiceCall&) { sound_.request_voice_call(); },
                   [this](data::EndVoiceCall&) { sound_.end_voice_call(); },
                   [this](data::ElevateDirect&) { notices_.request_elevation(std::nullopt); },
                   [this](data::ElevateWithLogon& logon) { notices_.request_elevation(logon); },
                   // The rest are for the insecure-connection prompt and for sessions that forward ports.
                   [](auto&) {},
               },
               command);
}

void Remote::forward(Message& message) {
    if (message.has_cliprdr() && !logged_in_) {
        LOG_DEBUG("Discarding outgoing file clipboard message before login");
        return;
    }
    if (message.has_auth_2fa()) login_.prepare_auth_2fa(*message.mutable_auth_2fa());
    if (message.has_misc()) video_.on_outgoing(message.misc());
    if (message.misc().option().custom_fps() > 0) statistics_.forget_rate();
    clipboard_.on_outgoing(message);
    if (viewer_ && viewer_->send_input(message)) return;
    link_.send(message);
}

void Remote::on_silence_check() {
    if (link_.silence(Clock::now()) >= SILENCE_LIMIT) time_out("nothing came for 30 s");
}

void Remote::on_status_tick() {
    const Instant now = Clock::now();
    if (link_.is_stalled(now)) {
        LOG_INFO("Peer stopped answering, reconnecting");
        return time_out("the peer stopped answering");
    }
    statistics_.tick(now);
}

void Remote::end_with(const Error& error) {
    session_->on_establish_connection_error(error);
    stop();
}

void Remote::end_with_failure(const std::exception_ptr& failure) {
    if (rt::is_cancellation(failure)) std::rethrow_exception(failure);
    stop();
    session_->on_session_failure(failure);
}

// The user is told that the session has ended, and what is still on its way to the host must not reach it when it
// wakes: a closing in order would have it delivered first.
void Remote::time_out(std::string_view quic_reason) {
    lose_connection(Error("Timeout"), quic_reason);
    link_.abort();
}

void Remote::lose_connection(const Error& error, std::string_view quic_reason) {
    if (relay_quic::datagrams_of(link_.stream())) {
        LOG_INFO("QUIC relay session lost ({}); reconnecting over TCP", quic_reason);
        relay::note_quic_loss();
        session_->reconnect();
    } else {
        session_->on_establish_connection_error(error);
    }
    stop();
}

}  // namespace kelvoran::client
