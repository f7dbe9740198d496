// The displays' gamma ramps. They are applied on the way to the panel, so a ramp of zeros darkens it without changing
// what screen capture sees.
#pragma once

#include <sys/types.h>
#include <xcb/randr.h>

#include <map>
#include <vector>

#include "platform/linux/x11/connection.h"

namespace platform::x11 {

struct GammaRamp {
    /// All of red, then green, then blue.
    std::vector<std::uint16_t> samples{};

    std::uint16_t size() const { return samples.size() / 3; }
    bool is_black() const;
    GammaRamp blackened() const { return {std::vector<std::uint16_t>(samples.size())}; }
};

using GammaRamps = std::map<xcb_randr_crtc_t, GammaRamp>;

/// The ramps of the displays that are lit. Fails if one of them has none.
Result<GammaRamps> read_gamma_ramps(const Connection& x);

Result<> set_gamma_ramp(const Connection& x, xcb_randr_crtc_t crtc, const GammaRamp& ramp);

/// X keeps a client's ramps after the client has gone, so a crash would leave the screens black. This is a small child
/// process that puts the given ramps back as soon as ours ends, even by a signal that can't be caught.
class GammaGuard {
public:
    static Result<std::unique_ptr<GammaGuard>> start(const GammaRamps& ramps);

    GammaGuard(Connection x, rt::Fd lifeline, pid_t child)
        : x_(std::move(x)), lifeline_(std::move(lifeline)), child_(child) {}
    GammaGuard(const GammaGuard&) = delete;
    /// Dismisses the child, which then restores nothing.
    ~GammaGuard();

private:
    /// The child's. Closing it here would shut it down there too.
    Connection x_;
    rt::Fd lifeline_;
    pid_t child_;
};

}  // namespace platform::x11
