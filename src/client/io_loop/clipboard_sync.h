// Keeps this machine's clipboard and the host's in step, for as long as one connection lasts.
#pragma once

#include <memory>
#include <optional>

#include "client/session.h"
#include "desktop/clipboard_listener.h"

namespace kelvoran::client {

/// Each connection listens under a name of its own, so one that ends late can't silence its successor.
class ClipboardSync {
public:
    /// What is copied here reaches the loop through `commands`.
    ClipboardSync(std::shared_ptr<Session> session, rt::Sender<Data> commands)
        : session_(std::move(session)), commands_(std::move(commands)) {}
    ClipboardSync(const ClipboardSync&) = delete;
    ~ClipboardSync();

    /// Call it after a login. From its end on every copy is sent, and so is what the clipboard holds already if the
    /// peer's settings ask for that.
    Task<> start(const vadro::PeerInfo& peer);

    /// Takes a `clipboard` or `multi_clipboards` message.
    void on_host_clipboard(vadro::Message message);

    /// Call it with every message on its way to the host.
    void on_outgoing(const vadro::Message& message);

    /// Whether `initial` has a message, and no later copy on either side has overtaken it.
    bool accept_initial(const data::InitialClipboard& initial);

private:
    struct Context;

    void start_initial_clipboard_sync();

    std::shared_ptr<Session> session_;
    rt::Sender<Data> commands_;
    std::shared_ptr<const Context> context_;
    rt::Sender<desktop::clipboard_listener::ClipboardEvent> events_;
    bool initial_sync_pending_ = false;
};

}  // namespace kelvoran::client
