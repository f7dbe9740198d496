#include "native_ui/session/handler.h"

#include <algorithm>

#include "common/json.h"
#include "native_ui/lang/translate.h"
#include "rt/guarded.h"
#include "vadro_common/crypto.h"

namespace kelvoran::native_ui {
namespace {

rt::Guarded<std::string>& current_locale() {
    static auto& locale = *new rt::Guarded<std::string>();
    return locale;
}

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json();
}

Json bounds_of(const auto& display) {
    return {{"x", display.x()}, {"y", display.y()}, {"w", display.width()}, {"h", display.height()}};
}

Json bounds_of(const vadro::FocusRect& rect) {
    return {{"x", rect.x()}, {"y", rect.y()}, {"w", rect.w()}, {"h", rect.h()}};
}

Json displays_of(const vadro::PeerInfo& peer) {
    Json displays = Json::array();
    for (const vadro::DisplayInfo& display : peer.displays()) displays.push_back(bounds_of(display));
    return displays;
}

const char* name_of(vadro::FocusReport::Kind kind) {
    switch (kind) {
        case vadro::FocusReport::Text: return "text";
        case vadro::FocusReport::Secure: return "secure";
        case vadro::FocusReport::Terminal: return "terminal";
        default: return "other";
    }
}

void add_percentiles(Json& fields, const std::string& kind, const std::optional<client::Percentiles>& percentiles) {
    if (!percentiles) return;
    fields[kind + "_p50"] = percentiles->p50;
    fields[kind + "_p95"] = percentiles->p95;
}

}  // namespace

void set_locale(std::string locale) {
    current_locale().replace(std::move(locale));
}

std::string translated(std::string_view key) {
    return lang::translate_locale(key, current_locale().copy());
}

void NativeHandler::detach() {
    detached_ = true;
    const std::unique_lock wait_for_callbacks(delivering_);
}

void NativeHandler::event(const char* name, const Json& fields) {
    const std::string text = dump_json(fields);
    const std::shared_lock lock(delivering_);
    if (!detached_ && callbacks_.on_event != nullptr) callbacks_.on_event(callbacks_.context, name, text.c_str());
}

void NativeHandler::on_frame(int display, const prask::ImageRgb& image) {
    if (image.w <= 0 || image.h <= 0) return;
    const auto stride = static_cast<std::int32_t>(image.raw.size() / static_cast<std::size_t>(image.h));
    const std::shared_lock lock(delivering_);
    if (!detached_ && callbacks_.on_frame != nullptr) {
        callbacks_.on_frame(callbacks_.context, display, image.raw.data(), image.w, image.h, stride);
    }
}

void NativeHandler::msgbox(const client::MessageBox& box, bool retry) {
    event("msgbox", {
                        {"type", box.type},
                        {"title", translated(box.title)},
                        {"text", translated(box.text)},
                        {"link", box.link},
                        {"retry", retry},
                    });
}

void NativeHandler::cancel_msgbox(std::string_view tag) {
    event("cancel_msgbox", {{"tag", tag}});
}

void NativeHandler::on_connection(const client::ConnectionInfo& connection) {
    event("connection",
          {{"secured", connection.secured}, {"direct", connection.direct}, {"stream", connection.transport}});
}

void NativeHandler::set_peer_info(const vadro::PeerInfo& peer) {
    event("peer_info", {
                           {"displays", displays_of(peer)},
                           {"current_display", peer.current_display()},
                           {"hostname", peer.hostname()},
                           {"platform", peer.platform()},
                       });
}

void NativeHandler::on_connected() {
    event("connected", Json::object());
}

void NativeHandler::close_success() {
    event("close_success", Json::object());
}

void NativeHandler::set_display(const vadro::DisplayInfo& display) {
    Json fields = bounds_of(display);
    fields["scale"] = display.scale();
    event("display", fields);
}

void NativeHandler::set_displays(const vadro::PeerInfo& peer) {
    event("displays", {{"displays", displays_of(peer)}});
}

void NativeHandler::on_switch_display(const vadro::SwitchDisplay& display) {
    Json fields = bounds_of(display);
    fields["index"] = display.display();
    event("display", fields);
}

void NativeHandler::set_cursor_data(const vadro::CursorData& cursor) {
    event("cursor_data", {
                             {"id", std::to_string(cursor.id())},
                             {"hotx", cursor.hotx()},
                             {"hoty", cursor.hoty()},
                             {"width", cursor.width()},
                             {"height", cursor.height()},
                             {"rgba", vadro_common::crypto::base64_encode(cursor.colors())},
                         });
}

void NativeHandler::set_cursor_id(std::uint64_t id) {
    event("cursor_id", {{"id", std::to_string(id)}});
}

void NativeHandler::set_cursor_position(const vadro::CursorPosition& position) {
    event("cursor_position", {{"x", position.x()}, {"y", position.y()}});
}

void NativeHandler::on_input_ack(const vadro::InputAck& ack) {
    event("input_ack",
          {{"seq", ack.seq()}, {"host_time_ms", ack.host_time_ms()}, {"frame", ack.frame()}, {"still", ack.still()}});
}

void NativeHandler::on_focus_report(const vadro::FocusReport& report) {
    event("focus", {
                       {"kind", name_of(report.kind())},
                       {"caret", bounds_of(report.caret())},
                       {"window", bounds_of(report.window())},
                       {"menu_bar", bounds_of(report.menu_bar())},
                       {"dock", bounds_of(report.dock())},
                   });
}

void NativeHandler::update_quality_status(const client::QualityStatus& status) {
    std::optional<int> best_fps;
    for (const auto& [display, fps] : status.fps) best_fps = std::max(best_fps.value_or(fps), fps);
    event("quality", {
                         {"speed", or_null(status.speed)},
                         {"fps", or_null(best_fps)},
                         {"delay", or_null(status.delay)},
                         {"target_bitrate", or_null(status.target_bitrate)},
                         {"codec", status.codec_format ? Json(to_string(*status.codec_format)) : Json()},
                     });
}

void NativeHandler::on_timing(const client::TimingReport& report) {
    Json fields{{"frames", report.frames}};
    add_percentiles(fields, "decode", report.decode);
    add_percentiles(fields, "host", report.host);
    add_percentiles(fields, "e2e", report.e2e);
    event("timing", fields);
}

}  // namespace kelvoran::native_ui
