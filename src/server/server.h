// The host's registry: its named services and the logged-in connections that subscribe to them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "server/subscriber.h"

namespace kelvoran::server {

/// "monitor" or "camera", followed by an index.
bool is_video_service_name(std::string_view name);

/// What a connection wants done with the video services it lists.
enum class CaptureChange {
    Add,     ///< Start those.
    Remove,  ///< Stop those.
    Set,     ///< Start those and stop all others.
};

/// Any thread may use it. It calls services under its lock, so a service must never call back.
class Server {
public:
    /// Starts without any service.
    Server();

    std::int32_t new_connection_id();

    /// Replaces a service of the same name, whose thread runs on.
    void add_service(std::unique_ptr<Service> service);
    /// For services that start when first needed. `create` runs under the lock.
    void add_service_if_missing(const std::string& name, const std::function<std::unique_ptr<Service>()>& create);

    /// An unknown name changes nothing, and neither does asking for what holds already.
    void subscribe(std::string_view name, const ConnInner& connection, bool wanted);
    void capture_displays(const ConnInner& connection, const std::set<std::string>& names, CaptureChange change);
    std::size_t count_video_subscriptions(std::int32_t conn_id) const;
    /// Sets the option to "1" on the named video service, or on all of them.
    void set_video_service_opt(const std::optional<std::string>& name, std::string_view option) const;

    void add_connection(const ConnInner& connection);
    /// Also ends all of its subscriptions.
    void remove_connection(std::int32_t conn_id);
    void send_to_connections(const SharedMessage& message) const;

private:
    void update_enable_retina() const;

    mutable std::mutex mutex_;
    std::map<std::int32_t, ConnInner> connections_;
    std::map<std::string, std::unique_ptr<Service>, std::less<>> services_;
    std::int32_t id_count_;
};

using ServerPtr = std::shared_ptr<Server>;

/// A registry with the services that every host has, their threads running.
ServerPtr new_server();

/// A second registry, made on first use, through which a controller captures its side of a voice call.
const ServerPtr& client_server();

}  // namespace kelvoran::server
