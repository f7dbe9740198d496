// The local channels without the rest of the host. What the main channel asks of the host becomes a "hook" event.
#include "../driver.h"
#include "ipc/codec.h"
#include "ipc/main_channel/serve.h"
#include "ipc/requests.h"
#include "native_ui/cm.h"
#include "pavrinel.h"

namespace driver {
namespace {

namespace ipc = kelvoran::ipc;

auto reported(const char* hook) {
    return [hook](const auto&...) { emit("hook", {{"name", hook}}); };
}

/// [postfix]: null once the channel is served, else the error.
Json serve(const Json& arguments) {
    const std::string postfix = arguments.at(0);
    auto listener = rt::block_on(ipc::new_listener(postfix));
    if (!listener) return listener.error().message();
    rt::spawn(ipc::start_with_listener(std::move(*listener), postfix,
                                       {.restore_desktop = reported("restore_desktop"),
                                        .restart_rendezvous = reported("restart_rendezvous"),
                                        .clear_deployment_required = reported("clear_deployment_required"),
                                        .test_nat_type = reported("test_nat_type"),
                                        .test_rendezvous_server = reported("test_rendezvous_server"),
                                        .restart_audio = reported("restart_audio"),
                                        .set_voice_call_input = reported("set_voice_call_input")}));
    return nullptr;
}

Json start_cm(const Json&) {
    zq_set_quit_callback(nullptr, [](void*, int32_t status) { emit("quit", Json{{"status", status}}); });
    kelvoran::native_ui::cm::start();
    return nullptr;
}

Json get_socks_ws(const Json&) {
    const auto [socks, allow_websocket] = rt::block_on(ipc::get_socks_ws());
    return Json::array({socks ? Json(socks->proxy) : Json(), allow_websocket});
}

/// Null if the service was reached, else the error.
Json connect_service(const Json&) {
    const auto connection = rt::block_on(ipc::connect_trusted_device_service(ipc::TIMEOUT));
    return connection ? Json() : Json(connection.error().message());
}

/// The names of the replies to a sync request and to another request on the service's channel; null for none.
Json ask_service(const Json&) {
    auto connection = rt::block_on(ipc::connect(ipc::TIMEOUT, ipc::SERVICE_CHANNEL)).value();
    Json replies;
    for (const ipc::Data& request : {ipc::Data(ipc::Data::SyncConfig{}), ipc::Data(ipc::Data::Options{})}) {
        LOG_IF_FAILED(rt::block_on(connection.send(request)));
        const auto reply = rt::block_on(connection.next()).value_or(std::nullopt);
        replies.push_back(reply ? Json(ipc::member_name(*reply)) : Json());
    }
    return replies;
}

const Commands COMMANDS{
    {"ipc_serve", serve},
    {"ipc_start_cm", start_cm},
    {"ipc_get_socks_ws", get_socks_ws},
    {"ipc_get_options", [](const Json&) { return Json(rt::block_on(ipc::get_options())); }},
    {"ipc_connect_service", connect_service},
    {"ipc_ask_service", ask_service},
};

}  // namespace
}  // namespace driver
