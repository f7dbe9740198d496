#include "server/connection/options.h"

#include "server/whiteboard.h"

namespace kelvoran::server {
namespace {

using vadro::BackNotification;
using vadro::OptionMessage;

struct Flag {
    OptionMessage::BoolOption (OptionMessage::*sent)() const;
    bool SessionOptions::* stored;
};

constexpr Flag FLAGS[] = {
    {&OptionMessage::lock_after_session_end, &SessionOptions::lock_after_session_end},
    {&OptionMessage::show_remote_cursor, &SessionOptions::show_remote_cursor},
    {&OptionMessage::follow_remote_cursor, &SessionOptions::follow_remote_cursor},
    {&OptionMessage::follow_remote_window, &SessionOptions::follow_remote_window},
    {&OptionMessage::disable_audio, &SessionOptions::disable_audio},
    {&OptionMessage::disable_clipboard, &SessionOptions::disable_clipboard},
    {&OptionMessage::disable_keyboard, &SessionOptions::disable_keyboard},
    {&OptionMessage::terminal_persistent, &SessionOptions::terminal_persistent},
    {&OptionMessage::show_my_cursor, &SessionOptions::show_my_cursor},
};

std::optional<bool> choice(OptionMessage::BoolOption value) {
    if (value != OptionMessage::Yes && value != OptionMessage::No) return std::nullopt;
    return value == OptionMessage::Yes;
}

// Only privacy mode can block local input on this platform, so a request that is permitted changes nothing.
void answer_block_input(ConnectionContext& context, bool on) {
    if (context.permissions.keyboard && context.permissions.block_input) return;
    vadro::Misc misc;
    auto& notification = *misc.mutable_back_notification();
    notification.set_block_input_state(on ? BackNotification::BlkOnFailed : BackNotification::BlkOffFailed);
    notification.set_details("No permission");
    context.send(std::move(misc));
}

void show_cursor_on_whiteboard(const ConnectionContext& context, bool show) {
    const std::string key = whiteboard::cursor_key(context.id());
    show ? whiteboard::register_whiteboard(key) : whiteboard::unregister_whiteboard(key);
}

}  // namespace

Task<> update_options(Session& session, const OptionMessage& options) {
    ConnectionContext& context = session.context;
    LOG_INFO("Option update: {}", options.ShortDebugString());

    if (session.video) session.video->update_options(options);
    for (const auto& [sent, stored] : FLAGS) {
        if (const auto value = choice((options.*sent)())) context.options.*stored = *value;
    }
    session.on_rights_changed();
    if (session.terminal) session.terminal->set_persistent(context.options.terminal_persistent);
    if (const auto show = choice(options.show_my_cursor())) show_cursor_on_whiteboard(context, *show);

    // Newer controllers have a message of its own for this.
    const auto privacy = choice(options.privacy_mode());
    if (privacy && !context.peer_is_at_least("1.2.4") && context.permissions.keyboard) {
        co_await session.privacy.toggle(*privacy, "");
    }
    if (const auto block = choice(options.block_input())) answer_block_input(context, *block);
}

}  // namespace kelvoran::server
