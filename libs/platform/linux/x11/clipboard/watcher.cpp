// Hearing of copies: XFixes announces every new owner of the CLIPBOARD selection.

#include <xcb/xfixes.h>

#include "platform/clipboard.h"
#include "platform/linux/x11/desktop.h"
#include "platform/linux/x11/event_thread.h"

namespace platform {
namespace {

/// Applications often claim the selection several times for one copy.
constexpr Duration SETTLING_TIME = 50ms;

class SelectionWatcher final : public ClipboardWatcher {
public:
    SelectionWatcher(x11::Connection x, std::function<void()> on_change)
        : x_(std::move(x)), on_change_(std::move(on_change)) {}

    bool is_running() const override { return thread_.is_running(); }

private:
    void on_event(const xcb_generic_event_t& event) {
        if (x11::type_of(event) != x_.extension(xcb_xfixes_id)->first_event + XCB_XFIXES_SELECTION_NOTIFY) return;
        report_at_ = std::min(report_at_, Clock::now() + SETTLING_TIME);
    }

    Instant report_when_settled(Instant now) {
        if (now >= report_at_) {
            report_at_ = Instant::max();
            on_change_();
        }
        return report_at_;
    }

    const x11::Connection x_;
    const std::function<void()> on_change_;
    Instant report_at_ = Instant::max();
    x11::EventThread thread_{"clipboard-watch", x_, std::bind_front(&SelectionWatcher::on_event, this),
                             std::bind_front(&SelectionWatcher::report_when_settled, this)};
};

}  // namespace

Result<std::unique_ptr<ClipboardWatcher>> ClipboardWatcher::start(std::function<void()> on_change) {
    auto x = TRY(x11::Connection::open());
    TRY(x11::require_xfixes(x));
    TRY(x.check(xcb_xfixes_select_selection_input_checked(x, x.root(), x.atom("CLIPBOARD"),
                                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER)));
    return std::make_unique<SelectionWatcher>(std::move(x), std::move(on_change));
}

}  // namespace platform
