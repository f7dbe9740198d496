// The blackout: gamma ramps of zeros, and a grab of every input device but XTest's.

#include <xcb/xinput.h>

#include <algorithm>

#include "platform/blackout.h"
#include "platform/linux/x11/event_thread.h"
#include "platform/linux/x11/input/devices.h"
#include "platform/linux/x11/privacy/gamma.h"

namespace platform {
namespace {

/// Night lights and colour managers load ramps of their own at any time, and a device that another client had grabbed
/// comes back without a word. Only plugging is announced.
constexpr Duration MONITOR_INTERVAL = 200ms;

class XBlackout final : public Blackout {
public:
    XBlackout(x11::Connection x, std::function<void()> on_given_up)
        : x_(std::move(x)), on_given_up_(std::move(on_given_up)) {}
    ~XBlackout() override { end(); }

    Result<> start() {
        TRY(watch_for_plugging());
        TRY(block_devices());
        TRY(darken_displays());
        thread_.emplace(
            "blackout", x_, [this](const auto&) { next_look_ = {}; }, std::bind_front(&XBlackout::monitor, this));
        return ok();
    }

    bool end() override {
        thread_.reset();
        return restore();
    }

private:
    Result<> watch_for_plugging() const {
        if (!x_.extension(xcb_randr_id)) return fail("The X server lacks the RANDR extension");
        TRY(x_.reply(xcb_randr_query_version_reply, xcb_randr_query_version(x_, 1, 3)));
        TRY(x_.check(xcb_randr_select_input_checked(x_, x_.root(), XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE)));

        TRY(x11::require_xinput(x_));
        const struct {
            xcb_input_event_mask_t header{.deviceid = XCB_INPUT_DEVICE_ALL, .mask_len = 1};
            std::uint32_t events = XCB_INPUT_XI_EVENT_MASK_HIERARCHY;
        } selection;
        return x_.check(xcb_input_xi_select_events_checked(x_, x_.root(), 1, &selection.header));
    }

    /// A grabbed device is detached from the desktop, and as we ask for none of its events they go nowhere.
    Result<> block_devices() {
        for (const x11::InputDevice& device : TRY(x11::list_input_devices(x_))) {
            if (device.is_synthetic) continue;
            const auto grab = x_.reply(xcb_input_xi_grab_device_reply,
                                       xcb_input_xi_grab_device(x_, x_.root(), XCB_CURRENT_TIME, XCB_NONE, device.id,
                                                                XCB_INPUT_GRAB_MODE_22_ASYNC,
                                                                XCB_INPUT_GRAB_MODE_22_ASYNC, false, 0, nullptr));
            // A request that fails outright means that the device has just been unplugged.
            if (!grab) continue;
            if ((*grab)->status != XCB_GRAB_STATUS_SUCCESS)
                return fail("Failed to block input device \"{}\"", device.name);
            grabbed_.push_back(device.id);
        }
        return ok();
    }

    Result<> darken_displays() {
        const x11::GammaRamps ramps = TRY(x11::read_gamma_ramps(x_));
        const std::size_t known = saved_.size();
        saved_.insert(ramps.begin(), ramps.end());
        if (saved_.size() != known) guard_ = TRY(x11::GammaGuard::start(saved_));

        bool darkened = false;
        for (const auto& [crtc, ramp] : ramps) {
            if (ramp.is_black()) continue;
            TRY(x11::set_gamma_ramp(x_, crtc, ramp.blackened()));
            darkened = true;
        }
        if (darkened && known > 0) LOG_INFO("Gamma was restored by system, reapplying blackout");
        return ok();
    }

    Instant monitor(Instant now) {
        if (given_up_) return Instant::max();
        if (now < next_look_) return next_look_;

        auto covered = block_devices();
        if (covered) covered = darken_displays();
        if (!covered) {
            LOG_WARN("Privacy mode shutdown requested: {}", covered.error());
            restore();
            given_up_ = true;
            on_given_up_();
        }
        next_look_ = now + MONITOR_INTERVAL;
        return next_look_;
    }

    bool restore() {
        bool restored = true;
        for (const auto& [crtc, ramp] : std::exchange(saved_, {})) {
            const auto outcome = x11::set_gamma_ramp(x_, crtc, ramp);
            if (outcome) continue;
            LOG_WARN("Failed to restore gamma for display {}: {}", crtc, outcome.error());
            // A display that has left with its graphics card needs no restoring.
            restored &= !x_.reply(xcb_randr_get_crtc_info_reply, xcb_randr_get_crtc_info(x_, crtc, XCB_CURRENT_TIME));
        }
        guard_.reset();
        for (const auto device : std::exchange(grabbed_, {})) xcb_input_xi_ungrab_device(x_, XCB_CURRENT_TIME, device);
        LOG_IF_FAILED(x_.sync());
        return restored;
    }

    const x11::Connection x_;
    const std::function<void()> on_given_up_;

    // These belong to the thread while there is one.
    x11::GammaRamps saved_;
    std::unique_ptr<x11::GammaGuard> guard_;
    std::vector<std::uint16_t> grabbed_;
    bool given_up_ = false;
    Instant next_look_{};

    std::optional<x11::EventThread> thread_;
};

}  // namespace

Result<std::unique_ptr<Blackout>> Blackout::begin(std::function<void()> on_given_up) {
    auto blackout = std::make_unique<XBlackout>(TRY(x11::Connection::open()), std::move(on_given_up));
    TRY(blackout->start());
    return blackout;
}

}  // namespace platform
