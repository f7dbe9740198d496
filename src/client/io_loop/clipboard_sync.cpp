#include "client/io_loop/clipboard_sync.h"

#include <atomic>

#include "desktop/clipboard.h"
#include "rt/blocking.h"
#include "rt/owner.h"
#include "rt/thread.h"

namespace kelvoran::client {
namespace {

namespace listener = desktop::clipboard_listener;
using listener::ClipboardEvent;

/// The session doesn't wait longer than this for a clipboard that hangs.
constexpr auto START_LIMIT = 333ms;

std::string new_subscriber_name() {
    static std::atomic<unsigned> count = 0;
    return fmt::format("client-clipboard-{}", ++count);
}

}  // namespace

/// What the threads that read the clipboard need of the connection.
struct ClipboardSync::Context {
    std::shared_ptr<Session> session;
    rt::Sender<Data> commands;
    std::string peer_version;
    std::string peer_platform;

    void send_changes(rt::Channel<ClipboardEvent> events, rt::Latch& started) const;
    std::optional<vadro::Message> read_initial() const;

    /// For a host that knows only single clipboards.
    std::optional<vadro::Message> reduced(const vadro::Message& copy) const {
        return desktop::get_msg_if_not_support_multi_clip(peer_version, peer_platform, copy.multi_clipboards());
    }
};

void ClipboardSync::Context::send_changes(rt::Channel<ClipboardEvent> events, rt::Latch& started) const {
    const std::string name = new_subscriber_name();
    const auto subscribed = listener::subscribe(name, std::move(events.sender));
    started.set();
    // As for a controller without a display: the session goes on, with the clipboard left alone.
    if (!subscribed) return LOG_WARN("Failed to subscribe clipboard listener: {}", subscribed.error());
    const rt::Defer unsubscribe([&] { listener::unsubscribe(name); });

    LOG_INFO("Start client clipboard loop");
    desktop::ClipboardContext clipboard;
    while (events.receiver.blocking_recv() == ClipboardEvent::Changed) {
        if (!session->is_text_clipboard_required()) continue;
        if (auto copy = desktop::check_clipboard(clipboard)) {
            auto single = reduced(*copy);
            commands.send(data::SendMessage{std::move(single ? *single : *copy)});
        }
    }
    LOG_INFO("Stop client clipboard loop");
}

std::optional<vadro::Message> ClipboardSync::Context::read_initial() const {
    desktop::ClipboardContext clipboard;
    auto copy = desktop::read_clipboard_message(clipboard, desktop::OwnWrites::Include);
    if (!copy || desktop::is_support_multi_clipboard(peer_version, peer_platform)) return copy;
    return reduced(*copy);
}

ClipboardSync::~ClipboardSync() {
    events_.send(ClipboardEvent::Stopped);
}

Task<> ClipboardSync::start(const vadro::PeerInfo& peer) {
    const bool first_login = context_ == nullptr;
    if (!events_.is_closed()) co_return;
    context_ = std::make_shared<Context>(Context{session_, commands_, peer.version(), peer.platform()});

    auto events = rt::unbounded_channel<ClipboardEvent>();
    events_ = events.sender;
    const auto started = std::make_shared<rt::Latch>();
    rt::spawn_thread("client-clip", [context = context_, events = std::move(events), started]() mutable {
        context->send_changes(std::move(events), *started);
    });
    LOG_IF_FAILED(co_await rt::timeout(START_LIMIT, started->wait()));

    const bool wanted = session_->login_config()->config.sync_init_clipboard;
    if (first_login && wanted && session_->is_text_clipboard_required()) start_initial_clipboard_sync();
}

void ClipboardSync::start_initial_clipboard_sync() {
    initial_sync_pending_ = true;
    rt::spawn_blocking([context = context_] {
        const std::uint64_t generation = listener::change_count();
        context->commands.send(data::InitialClipboard{.message = context->read_initial(), .generation = generation});
    });
}

bool ClipboardSync::accept_initial(const data::InitialClipboard& initial) {
    if (!std::exchange(initial_sync_pending_, false) || !session_->is_text_clipboard_required()) return false;
    if (initial.generation != listener::change_count()) {
        start_initial_clipboard_sync();
        return false;
    }
    return initial.message.has_value();
}

void ClipboardSync::on_host_clipboard(vadro::Message message) {
    if (session_->get_toggle_option("disable-clipboard") || session_->get_toggle_option("view-only")) return;
    initial_sync_pending_ = false;

    std::vector<vadro::Clipboard> formats;
    if (message.has_clipboard()) {
        formats.push_back(std::move(*message.mutable_clipboard()));
    } else {
        std::ranges::move(*message.mutable_multi_clipboards()->mutable_clipboards(), std::back_inserter(formats));
    }
    desktop::update_clipboard(std::move(formats), desktop::ClipboardSide::Client);
}

void ClipboardSync::on_outgoing(const vadro::Message& message) {
    if (message.has_clipboard() || message.has_multi_clipboards() || message.cliprdr().has_format_list()) {
        initial_sync_pending_ = false;
    }
}

}  // namespace kelvoran::client
