#include "server/server.h"

#include <algorithm>
#include <ranges>

#include "prask/capture/display.h"
#include "vadro_common/crypto.h"

namespace kelvoran::server {
namespace {

/// Ids start at a random place, so that those of two runs are not mistaken for each other in logs and audits.
constexpr std::uint32_t HIGHEST_FIRST_ID = 1999;

void set_subscription(const Service& service, const ConnInner& connection, bool wanted) {
    if (service.is_subed(connection.id()) == wanted) return;
    if (wanted) {
        service.on_subscribe(connection);
    } else {
        service.on_unsubscribe(connection.id());
    }
}

}  // namespace

bool is_video_service_name(std::string_view name) {
    return name.starts_with("monitor") || name.starts_with("camera");
}

Server::Server() : id_count_(static_cast<std::int32_t>(1 + vadro_common::crypto::random_below(HIGHEST_FIRST_ID))) {}

std::int32_t Server::new_connection_id() {
    const std::scoped_lock lock(mutex_);
    return ++id_count_;
}

void Server::add_service(std::unique_ptr<Service> service) {
    const std::scoped_lock lock(mutex_);
    std::string name = service->name();
    services_.insert_or_assign(std::move(name), std::move(service));
}

void Server::add_service_if_missing(const std::string& name, const std::function<std::unique_ptr<Service>()>& create) {
    const std::scoped_lock lock(mutex_);
    if (!services_.contains(name)) services_.emplace(name, create());
}

void Server::subscribe(std::string_view name, const ConnInner& connection, bool wanted) {
    const std::scoped_lock lock(mutex_);
    const auto found = services_.find(name);
    if (found == services_.end()) return;
    set_subscription(*found->second, connection, wanted);
    update_enable_retina();
}

void Server::capture_displays(const ConnInner& connection, const std::set<std::string>& names, CaptureChange change) {
    const std::scoped_lock lock(mutex_);
    for (const auto& [name, service] : services_) {
        if (!is_video_service_name(name)) continue;
        if (names.contains(name)) {
            set_subscription(*service, connection, change != CaptureChange::Remove);
        } else if (change == CaptureChange::Set) {
            set_subscription(*service, connection, false);
        }
    }
    update_enable_retina();
}

std::size_t Server::count_video_subscriptions(std::int32_t conn_id) const {
    const std::scoped_lock lock(mutex_);
    return std::ranges::count_if(services_, [conn_id](const auto& entry) {
        return is_video_service_name(entry.first) && entry.second->is_subed(conn_id);
    });
}

void Server::set_video_service_opt(const std::optional<std::string>& only, std::string_view option) const {
    const std::scoped_lock lock(mutex_);
    for (const auto& [name, service] : services_) {
        if (is_video_service_name(name) && (!only || name == *only)) service->set_option(option, "1");
    }
}

void Server::add_connection(const ConnInner& connection) {
    const std::scoped_lock lock(mutex_);
    connections_.insert_or_assign(connection.id(), connection);
}

void Server::remove_connection(std::int32_t conn_id) {
    const std::scoped_lock lock(mutex_);
    for (const auto& [name, service] : services_) service->on_unsubscribe(conn_id);
    connections_.erase(conn_id);
    update_enable_retina();
}

void Server::send_to_connections(const SharedMessage& message) const {
    const std::scoped_lock lock(mutex_);
    for (const auto& [id, connection] : connections_) connection.send(message);
}

// Displays of different densities can't share one coordinate space, so their scale counts only while one is in use.
void Server::update_enable_retina() const {
    auto videos = services_ | std::views::filter([](const auto& entry) { return is_video_service_name(entry.first); });
    // The registry of voice calls has none, and must not overrule the host's.
    if (videos.empty()) return;
    prask::ENABLE_RETINA = std::ranges::count_if(videos, [](const auto& entry) { return entry.second->ok(); }) < 2;
}

}  // namespace kelvoran::server
