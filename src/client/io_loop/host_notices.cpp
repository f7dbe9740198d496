#include "client/io_loop/host_notices.h"

#include <algorithm>
#include <array>

#include "client/messages.h"

namespace kelvoran::client {
namespace {

using Back = vadro::BackNotification;
using vadro_common::config::PeerConfig;

enum class Privacy { On, Off, Unchanged };
enum class Details { Ignored, Shown };

struct PrivacyNotice {
    Back::PrivacyModeState state;
    const char* box_type;
    const char* text;
    Privacy privacy;
    /// Whether the host's own words, if it has any, replace `text`.
    Details details = Details::Ignored;
};

constexpr PrivacyNotice PRIVACY_NOTICES[] = {
    {Back::PrvOnSucceeded, "custom-nocancel", "Enter privacy mode", Privacy::On},
    {Back::PrvOffSucceeded, "custom-nocancel", "Exit privacy mode", Privacy::Off},
    {Back::PrvNotSupported, "custom-error", "Unsupported", Privacy::Off},
    {Back::PrvOnFailedDenied, "custom-error", "Peer denied", Privacy::Off},
    {Back::PrvOnFailedPlugin, "custom-error", "Failed", Privacy::Off, Details::Shown},
    {Back::PrvOnFailed, "custom-error", "Failed", Privacy::Off, Details::Shown},
    {Back::PrvOffByPeer, "custom-error", "Peer exit", Privacy::Off},
    {Back::PrvOffFailed, "custom-error", "Failed to turn off", Privacy::Unchanged, Details::Shown},
    {Back::PrvOffUnknown, "custom-error", "Turned off", Privacy::Off},
};

/// Our hosts name a terminal service with a prefix and a UUID, and a privacy mode with a few words.
constexpr std::size_t LONGEST_SERVICE_ID = 256;
constexpr std::size_t LONGEST_IMPL_KEY = 256;

template <class Message>
const google::protobuf::FieldDescriptor* field_of(int number) {
    return Message::descriptor()->FindFieldByNumber(number);
}

std::string details_or(const Back& notification, const char* fallback) {
    return notification.details().empty() ? fallback : notification.details();
}

}  // namespace

std::span<const vadro_common::LengthBound> HostNotices::kept_fields() {
    static const std::array bounds{
        vadro_common::LengthBound{field_of<vadro::TerminalOpened>(vadro::TerminalOpened::kServiceIdFieldNumber),
                                  LONGEST_SERVICE_ID},
        vadro_common::LengthBound{field_of<Back>(Back::kImplKeyFieldNumber), LONGEST_IMPL_KEY},
    };
    return bounds;
}

void HostNotices::on_message_box(const vadro::MessageBox& box) {
    const auto link = vadro_common::config::helper_url(box.link());
    if (!link && !box.link().empty()) LOG_WARN("Message box ignore link {} for security", box.link());
    session_.msgbox({.type = box.msgtype(), .title = box.title(), .text = box.text(), .link = link.value_or("")});
}

bool HostNotices::on_back_notification(const Back& notification) {
    if (notification.privacy_mode_state() == Back::PrvOnByOther) {
        session_.msgbox({.type = "error", .title = "Connecting...", .text = "Someone turns on privacy mode, exit"});
        return false;
    }
    if (const auto state = notification.block_input_state();
        state == Back::BlkOnFailed || state == Back::BlkOffFailed) {
        const char* title = state == Back::BlkOnFailed ? "Block user input" : "Unblock user input";
        session_.msgbox({.type = "custom-error", .title = title, .text = details_or(notification, "Failed")});
    }

    const auto* notice = std::ranges::find(PRIVACY_NOTICES, notification.privacy_mode_state(), &PrivacyNotice::state);
    if (notice == std::end(PRIVACY_NOTICES)) return true;
    const std::string text = notice->details == Details::Shown ? details_or(notification, notice->text) : notice->text;
    session_.msgbox({.type = notice->box_type, .title = "Privacy mode", .text = text});
    if (notice->privacy != Privacy::Unchanged) {
        remember_privacy_mode(notice->privacy == Privacy::On, notification.impl_key());
    }
    return true;
}

void HostNotices::remember_privacy_mode(bool on, const std::string& impl_key) {
    session_.login_config()->update_config([&](PeerConfig& stored) {
        stored.privacy_mode = on;
        if (on) {
            stored.options[vadro_common::config::keys::PRIVACY_MODE_IMPL_KEY] =
                impl_key.empty() ? "privacy_mode_impl_mag" : impl_key;
        }
    });
}

void HostNotices::on_terminal_response(const vadro::TerminalResponse& response) {
    const vadro::TerminalOpened& opened = response.opened();
    if (opened.success() && !opened.service_id().empty()) {
        session_.login_config()->set_option("terminal-service-id", opened.service_id());
    }
}

void HostNotices::request_elevation(const std::optional<data::ElevateWithLogon>& logon) {
    link_.send(misc_message([&](vadro::Misc& misc) {
        vadro::ElevationRequest& request = *misc.mutable_elevation_request();
        if (logon) {
            request.mutable_logon()->set_username(logon->username);
            request.mutable_logon()->set_password(logon->password);
        } else {
            request.set_direct(true);
        }
    }));
    elevation_requested_ = true;
}

void HostNotices::on_elevation_news(const vadro::Misc& news) {
    if (news.has_uac()) {
        show_while_input_is_blocked(news.uac(),
                                    {"custom-uac-nocancel", "Prompt", "Please wait for confirmation of UAC..."});
    } else if (news.has_foreground_window_elevated()) {
        show_while_input_is_blocked(news.foreground_window_elevated(), {"custom-elevated-foreground-nocancel", "Prompt",
                                                                        "elevated_foreground_window_tip"});
    } else if (news.has_elevation_response() && news.elevation_response().empty()) {
        session_.msgbox({.type = "wait-uac"});
    } else if (news.has_elevation_response()) {
        session_.ui().cancel_msgbox("wait-uac");
        session_.msgbox({"elevation-error", "Elevation Error", news.elevation_response()});
    } else if (news.portable_service_running() && elevation_requested_) {
        session_.msgbox({"custom-nocancel-success", "Successful", "Elevate successfully"});
    }
}

// A user who may not type anyway has nothing to be warned of.
void HostNotices::show_while_input_is_blocked(bool blocked, const MessageBox& box) {
    if (blocked && session_.host_allows().keyboard) {
        session_.msgbox(box);
    } else {
        session_.ui().cancel_msgbox(box.tag());
    }
}

}  // namespace kelvoran::client
