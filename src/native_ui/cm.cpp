#include "native_ui/cm.h"

#include "common/json.h"
#include "common/run_me.h"
#include "connection_manager/ipc_task.h"
#include "native_ui/boundary.h"
#include "pavrinel.h"

namespace kelvoran::native_ui::cm {
namespace {

using kelvoran::cm::Client;
using kelvoran::cm::ConnectionManager;
using kelvoran::cm::Ending;

Json to_json(const Client& client) {
    return {{"id", client.id},
            {"authorized", client.authorized},
            {"disconnected", client.disconnected},
            {"is_file_transfer", client.is_file_transfer},
            {"is_view_camera", client.is_view_camera},
            {"is_terminal", client.is_terminal},
            {"port_forward", client.port_forward},
            {"name", client.name},
            {"avatar", client.avatar},
            {"peer_id", client.peer_id},
            {"keyboard", client.keyboard},
            {"clipboard", client.clipboard},
            {"audio", client.audio},
            {"file", client.file},
            {"restart", client.restart},
            {"recording", client.recording},
            {"block_input", client.block_input},
            {"privacy_mode", client.privacy_mode},
            {"from_switch", client.from_switch},
            {"in_voice_call", client.in_voice_call},
            {"incoming_voice_call", client.incoming_voice_call}};
}

struct Sink {
    void* context = nullptr;
    zq_event_callback callback = nullptr;
};

/// Turns the connection manager's reports into events for the interface's callback.
class NativeCm final : public kelvoran::cm::InvokeUiCM {
public:
    void set_sink(Sink sink) { sink_.replace(sink); }

    void add_connection(const Client& client) override {
        LOG_INFO("incoming connection {}: {}", client.id, client.peer_id);
        emit("cm_add", to_json(client));
    }

    void end_connection(std::int32_t id, Ending ending) override {
        emit("cm_remove", {{"id", id}, {"close", ending == Ending::Remove}});
    }

    void receive_chat(std::int32_t id, const std::string& text) override {
        emit("cm_chat", {{"id", id}, {"text", text}});
    }

private:
    void emit(const char* name, const Json& payload) const {
        const std::string text = dump_json(payload);
        // Held across the call on purpose: whoever replaces the callback may then free its context at once.
        const auto sink = sink_.lock();
        if (sink->callback) sink->callback(sink->context, name, text.c_str());
    }

    rt::Guarded<Sink> sink_;
};

struct Instance {
    NativeCm ui;
    ConnectionManager manager{ui};
};

Instance& instance() {
    static auto& instance = *new Instance;
    return instance;
}

}  // namespace

void start() {
    static std::once_flag started;
    std::call_once(started,
                   [] { rt::spawn(kelvoran::cm::start_ipc(instance().manager, kelvoran::cm::make_file_service)); });
}

}  // namespace kelvoran::native_ui::cm

using namespace kelvoran::native_ui;

void zq_agent_set_cm_callback(void* context, zq_event_callback callback) {
    guarded([&] { cm::instance().ui.set_sink({.context = context, .callback = callback}); });
}

void zq_cm_authorize(int32_t connection) {
    guarded([&] { cm::instance().manager.authorize(connection); });
}

void zq_cm_close(int32_t connection) {
    guarded([&] { cm::instance().manager.close(connection); });
}

void zq_cm_switch_permission(int32_t connection, const char* name, bool enabled) {
    guarded([&] { cm::instance().manager.switch_permission(connection, text_of(name), enabled); });
}

void zq_set_quit_callback(void* context, zq_quit_callback callback) {
    guarded([&] {
        kelvoran::set_quit_hook([context, callback](int status) {
            if (callback) callback(context, status);
        });
    });
}

void zq_set_release_callback(void* context, zq_release_callback callback) {
    guarded([&] {
        kelvoran::set_release_hook([context, callback] {
            if (callback) callback(context);
        });
    });
}
