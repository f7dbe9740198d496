#include "server/terminal/registry.h"

namespace kelvoran::server {
namespace {

constexpr auto CLEANUP_PERIOD = 5min;

void detach_sessions(const PersistentTerminalService& service) {
    for (const auto& [id, session] : service.sessions) session.send(terminal_command::Detach{});
}

bool is_worth_keeping(PersistentTerminalService& service, Instant now) {
    if (service.in_use_by) return true;
    service.forget_ended_sessions();
    return service.persistent && !service.sessions.empty() &&
           now - service.last_activity < TerminalServices::IDLE_LIMIT;
}

Task<> clean_up_for_ever(TerminalServices& services) {
    while (true) {
        co_await rt::sleep(CLEANUP_PERIOD);
        services.remove_idle(Clock::now());
    }
}

}  // namespace

void PersistentTerminalService::forget_ended_sessions() {
    std::erase_if(sessions, [](const auto& entry) { return entry.second.is_closed(); });
}

SharedTerminalService TerminalServices::attach(const std::string& id, std::int32_t conn_id, bool persistent) {
    const auto services = services_.lock();
    const auto known = services->find(id);
    const auto shared =
        known != services->end() ? known->second : std::make_shared<SharedTerminalService::element_type>();
    if (known == services->end() && services->size() >= MAX_SERVICES) {
        LOG_DEBUG("Maximum number of terminal services ({}) reached", MAX_SERVICES);
    } else if (known == services->end()) {
        LOG_INFO("Creating new terminal service: {} (persistent: {})", id, persistent);
        services->emplace(id, shared);
    }

    const auto service = shared->lock();
    service->persistent = persistent;
    service->in_use_by = conn_id;
    detach_sessions(*service);
    return shared;
}

void TerminalServices::detach(const std::string& id, std::int32_t conn_id, Instant now) {
    if (const auto services = services_.lock(); services->contains(id)) {
        const auto service = services->at(id)->lock();
        if (service->in_use_by != conn_id) return;
        service->in_use_by.reset();
        service->last_activity = now;
        detach_sessions(*service);
    }
    remove_idle(now);
}

void TerminalServices::remove_idle(Instant now) {
    std::erase_if(*services_.lock(), [now](const auto& entry) {
        const auto service = entry.second->lock();
        if (is_worth_keeping(*service, now)) return false;
        // A connection that was displaced from the service may still hold it.
        service->sessions.clear();
        return true;
    });
}

TerminalServices& terminal_services() {
    static TerminalServices* const services = [] {
        auto* created = new TerminalServices;
        rt::spawn(clean_up_for_ever(*created));
        return created;
    }();
    return *services;
}

}  // namespace kelvoran::server
