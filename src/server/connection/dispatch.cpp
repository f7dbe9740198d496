#include "server/connection/dispatch.h"

#include <iterator>

#include "desktop/clipboard.h"
#include "platform/login_session.h"
#include "rt/blocking.h"
#include "server/connection/access/scope.h"
#include "server/connection/options.h"
#include "server/input/services.h"

namespace kelvoran::server {
namespace {

using ipc::Data;
using vadro::Message;
using vadro::Misc;

/// Sound that is this late would only keep what follows late too.
constexpr auto AUDIO_SHELF_LIFE = 1s;

/// What a person does, as opposed to what their program does by itself.
bool is_user_activity(const Message& message) {
    const Misc& misc = message.misc();
    return message.has_mouse_event() || message.has_key_event() || message.has_pointer_device_event() ||
           message.has_os_login() || misc.has_chat_message() || misc.has_refresh_video() ||
           misc.has_refresh_video_display() ||
           (misc.has_request_keyframe() && misc.request_keyframe() < video_view::DETAIL_DISPLAY_BASE);
}

void paste(const Session& session, std::vector<vadro::Clipboard> clipboards) {
    if (session.scope != SessionScope::Remote || !session.context.clipboard_enabled()) return;
    desktop::update_clipboard(std::move(clipboards), desktop::ClipboardSide::Host);
}

void paste(const Session& session, vadro::MultiClipboards& multi) {
    auto& clipboards = *multi.mutable_clipboards();
    paste(session, {std::make_move_iterator(clipboards.begin()), std::make_move_iterator(clipboards.end())});
}

void resend_cursor_shape(ConnectionContext& context, std::uint64_t id) {
    if (!context.sees_cursor()) return;
    if (const auto shape = input_service::cursor_data_message(id)) context.send(*shape);
}

Task<> restart_host(const ConnectionContext& context) {
    if (!context.permissions.restart) co_return;
    if (const auto outcome = co_await rt::blocking(platform::reboot)) {
        LOG_INFO("Restart by the peer");
    } else {
        LOG_ERROR("Failed to restart: {}", outcome.error());
    }
}

Task<> act_on_terminal(Session& session, const vadro::TerminalAction& action) {
    if (auto refusal = co_await session.terminal->handle_action(action)) session.context.send(std::move(*refusal));
}

/// What only a session that controls the desktop may ask for.
Task<> dispatch_desktop_misc(Session& session, const Misc& misc) {
    Displays& displays = *session.displays;
    switch (misc.union_case()) {
        case Misc::kInputFence: session.input->on_fence(misc.input_fence()); break;
        case Misc::kInputFenceFrame: session.input->on_frame_fence(misc.input_fence_frame(), displays.current()); break;
        case Misc::kRequestCursorData: resend_cursor_shape(session.context, misc.request_cursor_data()); break;
        case Misc::kSubscribeFocusReport: session.subscriptions.want_focus_report(misc.subscribe_focus_report()); break;
        case Misc::kRestartRemoteDevice: co_await restart_host(session.context); break;
        case Misc::kChangeResolution:
            co_await displays.change_resolution(displays.current(), misc.change_resolution());
            break;
        case Misc::kChangeDisplayResolution: {
            const auto& request = misc.change_display_resolution();
            co_await displays.change_resolution(request.display(), request.resolution());
            break;
        }
        case Misc::kTogglePrivacyMode:
            co_await session.privacy.toggle(misc.toggle_privacy_mode().on(), misc.toggle_privacy_mode().impl_key());
            break;
        default: break;
    }
}

/// What a session with a picture may ask for.
Task<> dispatch_video_misc(Session& session, const Misc& misc) {
    Displays& displays = *session.displays;
    VideoOut& video = *session.video;
    switch (misc.union_case()) {
        case Misc::kSwitchDisplay:
            co_await displays.switch_display(misc.switch_display());
            session.subscriptions.refresh();
            break;
        case Misc::kCaptureDisplays:
            displays.capture_displays(misc.capture_displays());
            session.subscriptions.refresh();
            break;
        case Misc::kRefreshVideo:
            if (misc.refresh_video()) video.refresh_video_display(std::nullopt);
            break;
        case Misc::kRefreshVideoDisplay: video.refresh_video_display(misc.refresh_video_display()); break;
        case Misc::kMessageQuery: co_await displays.send_geometry(misc.message_query().switch_display()); break;
        case Misc::kRequestKeyframe: video.request_video_keyframe(misc.request_keyframe()); break;
        case Misc::kVideoRecover: video.recover(misc.video_recover()); break;
        case Misc::kViewRequest: video.apply_view(misc.view_request()); break;
        case Misc::kWebrtcOffer: video.track().on_offer(misc.webrtc_offer()); break;
        case Misc::kVideoDatagramKey: video.request_datagrams(); break;
        case Misc::kVideoDatagramReport: video.on_datagram_report(misc.video_datagram_report()); break;
        case Misc::kVideoReceived: video.on_frame_acknowledged(); break;
        case Misc::kAutoAdjustFps: video.on_auto_adjust_fps(misc.auto_adjust_fps()); break;
        case Misc::kClientRecordStatus: video.on_recording(misc.client_record_status()); break;
        default:
            if (session.input) co_await dispatch_desktop_misc(session, misc);
    }
}

Task<> dispatch_misc(Session& session, Misc& misc) {
    switch (misc.union_case()) {
        case Misc::kChatMessage:
            session.context.manager.send(Data::ChatMessage{.text = misc.chat_message().text()});
            session.context.chat_unanswered = true;
            break;
        case Misc::kAudioFormat: session.voice_call.on_audio_format(misc.audio_format()); break;
        case Misc::kOption: co_await update_options(session, scoped_options(session.scope, misc.option()).kept); break;
        default:
            if (session.displays) co_await dispatch_video_misc(session, misc);
    }
}

}  // namespace

Task<> dispatch(Session& session, Message& message) {
    if (!session.scope_guard.admits(message)) co_return;
    if (is_user_activity(message)) session.idle_limit.on_activity(Clock::now());

    auto& input = session.input;
    switch (message.union_case()) {
        case Message::kMouseEvent:
            if (input) input->on_mouse(std::move(*message.mutable_mouse_event()));
            break;
        case Message::kKeyEvent:
            if (input) input->on_key(std::move(*message.mutable_key_event()));
            break;
        case Message::kPointerDeviceEvent:
            if (input) input->on_pointer(std::move(*message.mutable_pointer_device_event()));
            break;
        case Message::kOsLogin:
            if (input) co_await input->on_os_login(message.os_login().password());
            break;
        case Message::kScreenshotRequest:
            if (session.video) session.video->take_screenshot(message.screenshot_request());
            break;
        case Message::kClipboard: paste(session, {std::move(*message.mutable_clipboard())}); break;
        case Message::kMultiClipboards: paste(session, *message.mutable_multi_clipboards()); break;
        case Message::kAudioFrame:
            session.voice_call.on_audio_frame(std::move(*message.mutable_audio_frame()->mutable_data()));
            break;
        case Message::kVoiceCallRequest: session.voice_call.on_request(message.voice_call_request()); break;
        case Message::kFileAction:
            if (session.files) co_await session.files->on_action(message.file_action());
            break;
        case Message::kFileResponse:
            if (session.files) session.files->on_response(*message.mutable_file_response());
            break;
        case Message::kTerminalAction:
            if (session.terminal) co_await act_on_terminal(session, message.terminal_action());
            break;
        case Message::kPortForwardChannel:
            if (session.tunnel) session.tunnel->handle_port_forward_channel(*message.mutable_port_forward_channel());
            break;
        case Message::kMisc: co_await dispatch_misc(session, *message.mutable_misc()); break;
        default: break;
    }
}

Task<> dispatch(Session& session, Data& command) {
    if (const auto* raw = command.get_if<Data::RawMessage>()) {
        session.context.link.send_raw(raw->bytes);
    } else if (const auto* state = command.get_if<Data::PrivacyModeState>()) {
        session.privacy.on_turned_off(*state);
    } else if (const auto* answer = command.get_if<Data::VoiceCallResponse>()) {
        co_await session.voice_call.handle_voice_call(answer->accepted);
    } else if (command.is<Data::CloseVoiceCall>()) {
        session.voice_call.hang_up();
    } else if (const auto* listed = command.get_if<Data::AllFilesResult>(); listed && session.files) {
        session.files->on_all_files_result(*listed);
    }
}

void forward(Session& session, const Outgoing& outgoing) {
    ConnectionContext& context = session.context;
    const Message& message = *outgoing.message;
    if (message.has_video_frame() || message.misc().has_switch_display()) return session.video->send(outgoing);
    if (message.misc().has_stop_service()) {
        context.send_close_reason_no_retry();
        return context.close({"stop service", ScreenLock::Never});
    }

    std::optional<Message> replacement;
    switch (message.union_case()) {
        case Message::kAudioFrame:
            if (Clock::now() - outgoing.queued_at > AUDIO_SHELF_LIFE) return;
            break;
        case Message::kPeerInfo:
            session.video->refresh_video_display(std::nullopt);
            session.displays->on_displays_changed(message.peer_info());
            break;
        case Message::kCursorPosition:
            replacement = session.displays->on_cursor_moved(message.cursor_position());
            break;
        case Message::kMultiClipboards:
            replacement = desktop::get_msg_if_not_support_multi_clip(context.lr.version(), context.lr.my_platform(),
                                                                     message.multi_clipboards());
            break;
        default: break;
    }
    context.send(replacement ? *replacement : message);
}

}  // namespace kelvoran::server
