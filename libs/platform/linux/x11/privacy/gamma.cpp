#include "platform/linux/x11/privacy/gamma.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

namespace platform::x11 {
namespace {

constexpr std::uint16_t BRIGHTEST_BLACK = UINT16_MAX / 100;

Result<GammaRamp> read_gamma_ramp(const Connection& x, xcb_randr_crtc_t crtc) {
    const auto reply = TRY(x.reply(xcb_randr_get_crtc_gamma_reply, xcb_randr_get_crtc_gamma(x, crtc)));
    if (reply->size == 0) return fail("Display {} has zero gamma table capacity, blackout not supported", crtc);
    const std::uint16_t* samples = xcb_randr_get_crtc_gamma_red(reply.get());
    return GammaRamp{{samples, samples + 3 * reply->size}};
}

/// The requests as they go on the wire. The last has a reply, because a server drops what it hasn't read when a client
/// hangs up.
Bytes restoring_requests(std::uint8_t randr_opcode, const GammaRamps& ramps) {
    Bytes requests;
    for (const auto& [crtc, ramp] : ramps) {
        Bytes samples(rt::byte_view(ramp.samples));
        samples.resize((samples.size() + 3) / 4 * 4);
        const xcb_randr_set_crtc_gamma_request_t request{
            .major_opcode = randr_opcode,
            .minor_opcode = XCB_RANDR_SET_CRTC_GAMMA,
            .length = static_cast<std::uint16_t>((sizeof request + samples.size()) / 4),
            .crtc = crtc,
            .size = ramp.size(),
        };
        requests += rt::byte_view(&request, sizeof request);
        requests += samples;
    }
    const xcb_get_input_focus_request_t last{.major_opcode = XCB_GET_INPUT_FOCUS, .length = 1};
    requests += rt::byte_view(&last, sizeof last);
    return requests;
}

void close_all_but(int first, int second) {
    const auto [low, high] = std::minmax(first, second);
    if (low > 0) close_range(0, low - 1, 0);
    close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0U, 0);
}

/// The child of a process with threads may make system calls and little else, so it uses neither XCB nor the heap.
[[noreturn]] void stand_guard(int lifeline, int server, ByteView requests) {
    close_all_but(lifeline, server);
    setsid();
    fcntl(server, F_SETFL, 0);

    std::array<char, 32> packet{};
    while (read(lifeline, packet.data(), 1) > 0) continue;

    constexpr char REPLY = 1;
    if (write(server, requests.data(), requests.size()) > 0) {
        while (read(server, packet.data(), packet.size()) > 0 && packet[0] != REPLY) continue;
    }
    _exit(0);
}

}  // namespace

bool GammaRamp::is_black() const {
    return std::ranges::all_of(samples, [](std::uint16_t sample) { return sample <= BRIGHTEST_BLACK; });
}

Result<GammaRamps> read_gamma_ramps(const Connection& x) {
    const auto resources =
        TRY(x.reply(xcb_randr_get_screen_resources_current_reply, xcb_randr_get_screen_resources_current(x, x.root())));
    GammaRamps ramps;
    for (const auto crtc :
         std::span(xcb_randr_get_screen_resources_current_crtcs(resources.get()), resources->num_crtcs)) {
        const auto info =
            TRY(x.reply(xcb_randr_get_crtc_info_reply, xcb_randr_get_crtc_info(x, crtc, XCB_CURRENT_TIME)));
        if (info->mode != XCB_NONE) ramps[crtc] = TRY(read_gamma_ramp(x, crtc));
    }
    return ramps;
}

Result<> set_gamma_ramp(const Connection& x, xcb_randr_crtc_t crtc, const GammaRamp& ramp) {
    const std::uint16_t* red = ramp.samples.data();
    return x.check(
        xcb_randr_set_crtc_gamma_checked(x, crtc, ramp.size(), red, red + ramp.size(), red + 2 * ramp.size()));
}

Result<std::unique_ptr<GammaGuard>> GammaGuard::start(const GammaRamps& ramps) {
    auto x = TRY(Connection::open());
    const auto* randr = x.extension(xcb_randr_id);
    if (!randr) return fail("The X server lacks the RANDR extension");
    const Bytes requests = restoring_requests(randr->major_opcode, ramps);
    const int server = xcb_get_file_descriptor(x);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return fail(rt::os_error());
    const rt::Fd childs_end(ends[0]);
    rt::Fd lifeline(ends[1]);

    // Whatever ends this process is often sent to its children too, so the child is born deaf.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const rt::Defer unblock([&] { pthread_sigmask(SIG_SETMASK, &previous, nullptr); });

    const pid_t child = fork();
    if (child < 0) return fail(rt::os_error());
    if (child == 0) stand_guard(childs_end.get(), server, requests);
    return std::make_unique<GammaGuard>(std::move(x), std::move(lifeline), child);
}

GammaGuard::~GammaGuard() {
    kill(child_, SIGKILL);
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) continue;
}

}  // namespace platform::x11
