// The "clipboard" service: sends every copy made on the host to the subscribed peers.

#include "desktop/clipboard.h"

#include "desktop/clipboard_listener.h"
#include "rt/owner.h"
#include "server/input/services.h"

namespace kelvoran::server {
namespace {

namespace listener = desktop::clipboard_listener;
using listener::ClipboardEvent;

constexpr Duration SUBSCRIBER_CHECK_INTERVAL = 333ms;

Result<> run(const ServiceHandle& service) {
    desktop::ClipboardContext context = TRY(platform::ClipboardReader::open());
    auto [sender, events] = rt::unbounded_channel<ClipboardEvent>();
    const rt::Defer unsubscribe([&] { listener::unsubscribe(service.name()); });
    TRY(listener::subscribe(service.name(), std::move(sender)));

    while (service.ok()) {
        const auto event = events.blocking_recv_for(SUBSCRIBER_CHECK_INTERVAL);
        if (event == ClipboardEvent::Changed) {
            // Reading may take long, and gives the latest copy however many were made meanwhile.
            if (events.size() > 0) continue;
            if (auto message = desktop::check_clipboard(context)) service.send(std::move(*message));
        } else if (event == ClipboardEvent::Stopped) {
            LOG_DEBUG("Clipboard listener stopped");
            break;
        } else if (events.is_finished()) {
            LOG_ERROR("Clipboard listener disconnected");
            break;
        }
    }
    return ok();
}

}  // namespace

std::unique_ptr<Service> new_clipboard_service() {
    auto service = std::make_unique<GenericService>(CLIPBOARD_SERVICE, NeedsSnapshot::No);
    service->run(run);
    return service;
}

}  // namespace kelvoran::server
