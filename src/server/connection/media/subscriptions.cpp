#include "server/connection/media/subscriptions.h"

#include "server/audio/audio_service.h"
#include "server/input/services.h"
#include "server/video/display_service.h"
#include "vadro_common/config/config.h"

namespace kelvoran::server {
namespace {

bool shares_clipboard(const ConnectionContext& context) {
    namespace config = vadro_common::config;
    return context.clipboard_enabled() && context.keyboard_enabled() &&
           config::get_builtin_option(config::keys::ONE_WAY_CLIPBOARD_REDIRECTION) != "Y";
}

}  // namespace

void Subscriptions::start() {
    context_.server->add_connection(context_.inner);
    follows_desktop_ = context_.scope() == SessionScope::Remote;
    refresh();
}

void Subscriptions::refresh() const {
    Server& server = *context_.server;
    server.subscribe(audio_service::NAME, context_.inner,
                     context_.audio_enabled() && (follows_desktop_ || in_voice_call_));
    if (!follows_desktop_) return;
    const bool watches_one_display = server.count_video_subscriptions(context_.id()) <= 1;
    const std::pair<std::string_view, bool> wanted[] = {
        {display_service::NAME, true},
        {CLIPBOARD_SERVICE, shares_clipboard(context_)},
        {MOUSE_CURSOR_SERVICE, context_.sees_cursor()},
        {MOUSE_POS_SERVICE, context_.options.show_remote_cursor},
        {WINDOW_FOCUS_SERVICE, context_.options.follow_remote_window && watches_one_display},
        {FOCUS_REPORT_SERVICE, wants_focus_report_},
    };
    for (const auto& [service, on] : wanted) server.subscribe(service, context_.inner, on);
}

void Subscriptions::want_focus_report(bool wanted) {
    wants_focus_report_ = wanted;
    refresh();
}

void Subscriptions::set_in_voice_call(bool in_call) {
    in_voice_call_ = in_call;
    refresh();
}

}  // namespace kelvoran::server
