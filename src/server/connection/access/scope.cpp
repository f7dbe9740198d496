#include "server/connection/access/scope.h"

#include <algorithm>
#include <span>
#include <utility>

#include "vadro_common/wire.h"

namespace kelvoran::server {
namespace {

using vadro::Message;
using vadro::Misc;
using vadro::OptionMessage;

using Scopes = unsigned;

constexpr Scopes only(SessionScope scope) {
    return 1U << std::to_underlying(scope);
}

constexpr Scopes NONE = 0;
constexpr Scopes FILES = only(SessionScope::FileTransfer);
constexpr Scopes TUNNEL = only(SessionScope::PortForward);
constexpr Scopes CAMERA = only(SessionScope::ViewCamera);
constexpr Scopes TERMINAL = only(SessionScope::Terminal);
constexpr Scopes ALL = FILES | TUNNEL | CAMERA | TERMINAL;

/// Whether a violation is reported under the member's own name, or lumped with the others.
enum class Label { Own, Other };

/// Where a member is allowed besides remote control, which allows everything. One without a rule is allowed nowhere.
struct Rule {
    int member;
    Scopes allowed_in;
    Label label = Label::Own;
};

constexpr Rule MESSAGE_RULES[] = {
    {Message::kTestDelay, ALL},
    {Message::kLoginRequest, ALL},
    {Message::kClipboard, FILES | CAMERA | TERMINAL},
    {Message::kMultiClipboards, FILES | CAMERA | TERMINAL},
    {Message::kFileAction, FILES},
    {Message::kFileResponse, FILES},
    {Message::kPortForwardChannel, TUNNEL},
    {Message::kTerminalAction, TERMINAL},
    {Message::kMouseEvent, CAMERA},
    {Message::kKeyEvent, CAMERA},
    {Message::kPointerDeviceEvent, CAMERA},
    {Message::kAudioFrame, CAMERA},
    {Message::kVoiceCallRequest, CAMERA},
    {Message::kVoiceCallResponse, CAMERA},
    {Message::kScreenshotRequest, CAMERA},
    {Message::kScreenshotResponse, NONE},
    {Message::kTerminalResponse, NONE},
    {Message::kOsLogin, NONE},
};

constexpr Rule MISC_RULES[] = {
    {Misc::kCloseReason, ALL},
    // Controllers broadcast these two to all their sessions, where they do no harm.
    {Misc::kRefreshVideo, ALL},
    {Misc::kRefreshVideoDisplay, ALL},
    {Misc::kChatMessage, CAMERA | TERMINAL},
    {Misc::kSwitchDisplay, CAMERA},
    {Misc::kAudioFormat, CAMERA},
    {Misc::kVideoReceived, CAMERA, Label::Other},
    {Misc::kChangeResolution, CAMERA},
    {Misc::kClientRecordStatus, CAMERA},
    {Misc::kCaptureDisplays, CAMERA},
    {Misc::kToggleVirtualDisplay, CAMERA},
    {Misc::kTogglePrivacyMode, CAMERA},
    {Misc::kChangeDisplayResolution, CAMERA},
    {Misc::kMessageQuery, CAMERA},
    {Misc::kSwitchSidesRequest, NONE},
    {Misc::kSelectedSid, NONE},
    {Misc::kFollowCurrentDisplay, NONE},
};

struct RuleSet {
    std::span<const Rule> rules;
    std::string_view own_prefix;
    std::string_view other_label;
};

template <class Union>
std::optional<std::string> violation_of(const RuleSet& set, SessionScope scope, const Union& message) {
    const int member = message.union_case();
    if (member == Union::UNION_NOT_SET) return fmt::format("{}empty", set.own_prefix);
    const auto rule = std::ranges::find(set.rules, member, &Rule::member);
    if (rule == set.rules.end()) return std::string(set.other_label);
    if (rule->allowed_in & only(scope)) return std::nullopt;
    if (rule->label == Label::Other) return std::string(set.other_label);
    return fmt::format("{}{}", set.own_prefix, Union::descriptor()->FindFieldByNumber(member)->name());
}

bool sets_anything(OptionMessage options) {
    options.DiscardUnknownFields();
    return vadro_common::compute_size(options) > 0;
}

/// Another of the controller's broadcasts.
bool only_reports_decoders(OptionMessage options) {
    if (!options.has_supported_decoding()) return false;
    options.clear_supported_decoding();
    return !sets_anything(std::move(options));
}

bool are_options_allowed(SessionScope scope, const OptionMessage& options) {
    if (only_reports_decoders(options)) return true;
    return (only(scope) & (CAMERA | TERMINAL)) && !scoped_options(scope, options).dropped_some;
}

void move_camera_options(OptionMessage& from, OptionMessage& to) {
    if (vadro::ImageQuality_IsValid(from.image_quality())) to.set_image_quality(from.image_quality());
    if (OptionMessage::BoolOption_IsValid(from.disable_audio())) to.set_disable_audio(from.disable_audio());
    if (from.has_supported_decoding()) *to.mutable_supported_decoding() = from.supported_decoding();
    to.set_custom_image_quality(std::max(from.custom_image_quality(), 0));
    to.set_custom_fps(std::max(from.custom_fps(), 0));
    from.clear_image_quality();
    from.clear_disable_audio();
    from.clear_supported_decoding();
    from.clear_custom_image_quality();
    from.clear_custom_fps();
}

void move_terminal_options(OptionMessage& from, OptionMessage& to) {
    if (!OptionMessage::BoolOption_IsValid(from.terminal_persistent())) return;
    to.set_terminal_persistent(from.terminal_persistent());
    from.clear_terminal_persistent();
}

}  // namespace

SessionScope requested_scope(const vadro::LoginRequest& request) {
    if (request.has_file_transfer()) return SessionScope::FileTransfer;
    if (request.has_port_forward()) return SessionScope::PortForward;
    if (request.has_view_camera()) return SessionScope::ViewCamera;
    if (request.has_terminal()) return SessionScope::Terminal;
    return SessionScope::Remote;
}

Bytes login_scope_of(const vadro::LoginRequest& request) {
    vadro::LoginRequest essence;
    essence.set_my_id(request.my_id());
    if (request.has_file_transfer()) *essence.mutable_file_transfer() = request.file_transfer();
    if (request.has_port_forward()) *essence.mutable_port_forward() = request.port_forward();
    if (request.has_view_camera()) *essence.mutable_view_camera() = request.view_camera();
    if (request.has_terminal()) *essence.mutable_terminal() = request.terminal();
    essence.DiscardUnknownFields();
    return vadro_common::write_to_bytes(essence);
}

PortForwardTarget normalize_port_forward_target(const vadro::PortForward& request) {
    if (request.host() == "RDP" && request.port() == 0) return {.address = "localhost:3389", .is_rdp = true};
    return {.address = fmt::format("{}:{}", request.host().empty() ? "localhost" : request.host(), request.port())};
}

std::optional<std::string> authorized_scope_violation(SessionScope scope, const Message& message) {
    if (scope == SessionScope::Remote) return std::nullopt;
    if (!message.has_misc()) return violation_of({MESSAGE_RULES, "", "message.other"}, scope, message);
    const Misc& misc = message.misc();
    if (!misc.has_option()) return violation_of({MISC_RULES, "misc.", "misc.other"}, scope, misc);
    if (are_options_allowed(scope, misc.option())) return std::nullopt;
    return "misc.option";
}

ScopedOptions scoped_options(SessionScope scope, const OptionMessage& options) {
    if (scope == SessionScope::Remote) return {.kept = options};
    ScopedOptions scoped;
    OptionMessage rest = options;
    if (scope == SessionScope::ViewCamera) move_camera_options(rest, scoped.kept);
    if (scope == SessionScope::Terminal) move_terminal_options(rest, scoped.kept);
    scoped.dropped_some = sets_anything(std::move(rest));
    return scoped;
}

}  // namespace kelvoran::server
