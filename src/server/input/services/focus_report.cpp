#include "server/input/services/focus_report.h"

#include <algorithm>

#include "server/input/services.h"
#include "vadro_common/wire.h"

namespace kelvoran::server {
namespace {

using platform::FocusRole;
using platform::Rect;
using vadro::FocusReport;

constexpr Duration PERIOD = 50ms;

vadro::FocusRect focus_rect(std::optional<Rect> rect) {
    vadro::FocusRect converted;
    if (!rect || rect->width < 0 || rect->height <= 0) return converted;
    converted.set_x(rect->x);
    converted.set_y(rect->y);
    converted.set_w(std::max(rect->width, 1));
    converted.set_h(rect->height);
    return converted;
}

FocusReport::Kind kind_of(FocusRole role) {
    switch (role) {
        case FocusRole::Text: return FocusReport::Text;
        case FocusRole::Password: return FocusReport::Secure;
        case FocusRole::Terminal: return FocusReport::Terminal;
        case FocusRole::Other: break;
    }
    return FocusReport::Other;
}

std::optional<Rect> caret_of(platform::Focus& focus, platform::TextRange selection) {
    const auto bounds = focus.bounds_for_range(selection);
    if (selection.length > 0 || (bounds && bounds->height > 0)) return bounds;
    if (selection.location <= 0) return std::nullopt;

    // After the last character there is nothing to measure, but that character ends where the caret is.
    const auto before = focus.bounds_for_range({.location = selection.location - 1, .length = 1});
    if (!before) return std::nullopt;
    return Rect{.x = before->right(), .y = before->y, .width = 1, .height = before->height};
}

struct State {
    std::unique_ptr<platform::Focus> focus;
    /// As encoded, which is how reports are compared.
    std::optional<Bytes> last_report;

    void reset() { *this = {}; }
};

Result<> run(const ServiceHandle& service, State& state) {
    if (!state.focus) state.focus = platform::Focus::open();
    const auto message = std::make_shared<vadro::Message>();
    *message->mutable_misc()->mutable_focus_report() = focus_service::build_report(*state.focus);

    TRY(service.snapshot([&](ServiceSwap& newcomers) {
        newcomers.send_shared(message);
        return ok();
    }));
    if (Bytes report = vadro_common::write_to_bytes(*message); state.last_report != report) {
        LOG_TRACE("focus report: {}", message->misc().focus_report().ShortDebugString());
        service.send_shared(message);
        state.last_report = std::move(report);
    }
    return ok();
}

}  // namespace

FocusReport focus_service::build_report(platform::Focus& focus) {
    FocusReport report;
    *report.mutable_dock() = focus_rect(focus.dock());
    const auto window = focus.window();
    const auto element = focus.element();
    if (!window && !element) return report;

    *report.mutable_window() = focus_rect(window);
    // This desktop has no menu bar that all applications share.
    *report.mutable_menu_bar() = {};
    if (!element) return report;

    report.set_kind(kind_of(element->role));
    *report.mutable_caret() = focus_rect(element->selection ? caret_of(focus, *element->selection) : std::nullopt);
    return report;
}

std::unique_ptr<Service> new_focus_report_service() {
    auto service = std::make_unique<GenericService>(FOCUS_REPORT_SERVICE, NeedsSnapshot::Yes);
    service->repeat<State>(PERIOD, run);
    return service;
}

}  // namespace kelvoran::server
