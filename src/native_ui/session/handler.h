// A session's bridge to the window application: what the session reports leaves as named JSON events and as pixels.
#pragma once

#include <atomic>
#include <nlohmann/json_fwd.hpp>
#include <shared_mutex>
#include <string>

#include "client/ui_handler.h"
#include "pavrinel.h"

namespace kelvoran::native_ui {

/// The language that message boxes are translated for, as the window application named it.
void set_locale(std::string locale);

/// A key of the translation tables, in that language.
std::string translated(std::string_view key);

class NativeHandler final : public client::InvokeUiSession {
public:
    struct Callbacks {
        void* context = nullptr;
        zq_event_callback on_event = nullptr;
        zq_frame_callback on_frame = nullptr;
    };

    explicit NativeHandler(Callbacks callbacks) : callbacks_(callbacks) {}

    /// Waits for the callbacks that are running. None is called afterwards.
    void detach();

    void msgbox(const client::MessageBox& box, bool retry) override;
    void cancel_msgbox(std::string_view tag) override;
    void on_connection(const client::ConnectionInfo& connection) override;
    void set_peer_info(const vadro::PeerInfo& peer) override;
    void on_connected() override;
    void close_success() override;
    void set_display(const vadro::DisplayInfo& display) override;
    void set_displays(const vadro::PeerInfo& peer) override;
    void on_switch_display(const vadro::SwitchDisplay& display) override;
    void set_cursor_data(const vadro::CursorData& cursor) override;
    void set_cursor_id(std::uint64_t id) override;
    void set_cursor_position(const vadro::CursorPosition& position) override;
    void on_input_ack(const vadro::InputAck& ack) override;
    void on_focus_report(const vadro::FocusReport& report) override;
    void update_quality_status(const client::QualityStatus& status) override;
    void on_frame(int display, const prask::ImageRgb& image) override;
    void on_timing(const client::TimingReport& report) override;

private:
    void event(const char* name, const nlohmann::json& fields);

    const Callbacks callbacks_;
    /// Held shared for the length of each callback.
    std::shared_mutex delivering_;
    /// Set before `detach` asks for the lock, which overlapping callbacks could otherwise keep from it for ever.
    std::atomic<bool> detached_ = false;
};

}  // namespace kelvoran::native_ui
