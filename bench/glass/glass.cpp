// Measures a remote desktop from outside, screen to screen. bench/README.md explains the figures.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int BITS = 12;  // the stamp counts scene frames; a row of inverted cells below it checks each reading
constexpr int CELL = 48;
constexpr int STAMP_X = 400;
constexpr int STAMP_Y = 300;
constexpr int LINE = 20;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "glass: %s\n", why.c_str());
    std::exit(1);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

Display* open_display(const char* name) {
    Display* display = XOpenDisplay(name);
    if (!display) fail(std::string("cannot open display ") + name);
    return display;
}

// A page of text that covers the host's screen and carries the stamp.
class Scene {
public:
    explicit Scene(const char* name) : x(open_display(name)) {
        const int screen = DefaultScreen(x);
        width = DisplayWidth(x, screen);
        height = DisplayHeight(x, screen);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask;
        window = XCreateWindow(x, RootWindow(x, screen), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(x, window);
        gc = XCreateGC(x, window, 0, nullptr);
        XSetGraphicsExposures(x, gc, False);
        back = XCreatePixmap(x, window, width, height, DefaultDepth(x, screen));
        page = XCreatePixmap(x, window, width, PAGES * height, DefaultDepth(x, screen));
        write_page(screen);
    }

    void show(int scroll, unsigned stamp) {
        XCopyArea(x, page, back, gc, 0, scroll % ((PAGES - 1) * height), width, height, 0, 0);
        draw_stamp(stamp);
        XCopyArea(x, back, window, gc, 0, 0, width, height, 0, 0);
        XSync(x, False);
    }

    void restamp(unsigned stamp) {
        draw_stamp(stamp);
        XCopyArea(x, back, window, gc, STAMP_X, STAMP_Y, BITS * CELL, 2 * CELL, STAMP_X, STAMP_Y);
        XSync(x, False);
    }

    void flood(unsigned long colour) {
        XSetForeground(x, gc, colour);
        XFillRectangle(x, window, gc, 0, 0, width, height);
        XSync(x, False);
    }

    bool clicked() {
        XEvent event;
        return XCheckTypedEvent(x, ButtonPress, &event);
    }

    Display* x;
    Pixmap back;
    int width, height;

private:
    static constexpr int PAGES = 6;

    void write_page(int screen) {
        XSetForeground(x, gc, 0xffffff);
        XFillRectangle(x, page, gc, 0, 0, width, PAGES * height);
        XftDraw* draw = XftDrawCreate(x, page, DefaultVisual(x, screen), DefaultColormap(x, screen));
        XftFont* font = XftFontOpenName(x, screen, "DejaVu Sans Mono:pixelsize=14:rgba=none");
        if (!font) fail("no font; install fonts-dejavu-core");
        const XftColor inks[] = {{0, {0x2000, 0x2000, 0x2000, 0xffff}}, {0, {0x1000, 0x3000, 0xa000, 0xffff}}};
        std::mt19937 random(1);
        for (int y = LINE; y < PAGES * height; y += LINE) {
            std::string text(20 + random() % 180, ' ');
            for (char& c : text) c = random() % 6 ? char('a' + random() % 26) : ' ';
            XftDrawStringUtf8(draw, &inks[random() % 4 == 0], font, 16, y,
                              reinterpret_cast<const FcChar8*>(text.data()), int(text.size()));
        }
        XftDrawDestroy(draw);
    }

    void draw_stamp(unsigned stamp) {
        for (int row = 0; row < 2; ++row)
            for (int bit = 0; bit < BITS; ++bit) {
                XSetForeground(x, gc, int(stamp >> bit & 1) != row ? 0xffffff : 0);
                XFillRectangle(x, back, gc, STAMP_X + bit * CELL, STAMP_Y + row * CELL, CELL, CELL);
            }
    }

    Window window;
    Pixmap page;
    GC gc;
};

struct Rect {
    int x, y, width, height;
};

// Turns the host's screen magenta and looks for it on the viewer's.
Rect locate(Scene& scene, Display* viewer) {
    const int width = DisplayWidth(viewer, DefaultScreen(viewer)),
              height = DisplayHeight(viewer, DefaultScreen(viewer));
    for (int attempt = 0; attempt < 10; ++attempt) {
        scene.flood(0xff00ff);
        std::this_thread::sleep_for(1500ms);
        XImage* image = XGetImage(viewer, DefaultRootWindow(viewer), 0, 0, width, height, AllPlanes, ZPixmap);
        int left = width, top = height, right = -1, bottom = -1;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                if ((XGetPixel(image, column, row) & 0xc0c0c0) == 0xc000c0) {
                    left = std::min(left, column), right = std::max(right, column);
                    top = std::min(top, row), bottom = std::max(bottom, row);
                }
        XDestroyImage(image);
        if (right - left > 400) return {left, top, right - left + 1, bottom - top + 1};
    }
    fail("the host's screen does not appear on the viewer's");
}

// The rectangle of the viewer's screen in which the host's screen appears.
class View {
public:
    View(const char* name, Scene& scene)
        : x(open_display(name)), rect(locate(scene, x)), scale(double(rect.width) / scene.width) {}

    std::optional<unsigned> stamp() {
        const int left = rect.x + int(STAMP_X * scale), top = rect.y + int((STAMP_Y + CELL / 2) * scale);
        const int rows = int(CELL * scale) + 1;
        XImage* image =
            XGetImage(x, DefaultRootWindow(x), left, top, int(BITS * CELL * scale), rows, AllPlanes, ZPixmap);
        unsigned value = 0;
        bool sound = true;
        for (int bit = 0; bit < BITS; ++bit) {
            const int column = int((bit + 0.5) * CELL * scale);
            const int upper = XGetPixel(image, column, 0) >> 8 & 255,
                      lower = XGetPixel(image, column, rows - 1) >> 8 & 255;
            sound = sound && std::abs(upper - lower) > 128;
            value |= unsigned(upper > lower) << bit;
        }
        XDestroyImage(image);
        return sound ? std::optional(value) : std::nullopt;
    }

    void point_at_centre() {
        XTestFakeMotionEvent(x, -1, rect.x + rect.width / 2, rect.y + rect.height / 2, 0);
        XSync(x, False);
    }

    void button(bool down) {
        XTestFakeButtonEvent(x, 1, down, 0);
        XFlush(x);
    }

    // Luma PSNR against what the scene drew; only a 1:1 view can be compared.
    double psnr(const Scene& scene) {
        if (rect.width != scene.width || rect.height != scene.height) return NAN;
        XImage* seen = XGetImage(x, DefaultRootWindow(x), rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
        XImage* drawn = XGetImage(scene.x, scene.back, 0, 0, rect.width, rect.height, AllPlanes, ZPixmap);
        auto luma = [](unsigned long p) {
            return 0.299 * (p >> 16 & 255) + 0.587 * (p >> 8 & 255) + 0.114 * (p & 255);
        };
        double error = 0;
        const int rows = rect.height / 2 - 40;  // above the pointer
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < rect.width; ++column)
                error += std::pow(luma(XGetPixel(seen, column, row)) - luma(XGetPixel(drawn, column, row)), 2);
        XDestroyImage(seen);
        XDestroyImage(drawn);
        return std::min(99.0, 10 * std::log10(255.0 * 255 * rows * rect.width / std::max(error, 1e-9)));
    }

private:
    Display* x;
    Rect rect;
    double scale;
};

// The traffic through one network interface and the processor time of the measured processes, since construction.
class Meter {
public:
    Meter(std::string interface, std::vector<int> pids)
        : interface(std::move(interface)), pids(std::move(pids)), bytes(interface_bytes()), ticks(cpu_ticks()) {}
    double seconds() const { return ms(Clock::now() - start) / 1000; }
    double mbit_per_s() const { return (interface_bytes() - bytes) * 8 / 1e6 / seconds(); }
    double cores() const { return (cpu_ticks() - ticks) / sysconf(_SC_CLK_TCK) / seconds(); }

    double resident_mb() const { return sum_of_stat_fields({24}) * sysconf(_SC_PAGESIZE) / 1e6; }

private:
    // What went either way, once: loopback counts each packet as both sent and received.
    double interface_bytes() const {
        std::ifstream table("/proc/net/dev");
        double received = 0, sent = 0;
        for (std::string word; table >> word;) {
            if (word != interface + ":") continue;
            table >> received;
            for (int field = 2; field < 9; ++field) table >> word;
            table >> sent;
        }
        return interface == "lo" ? received : received + sent;
    }

    double cpu_ticks() const { return sum_of_stat_fields({14, 15}); }

    double sum_of_stat_fields(std::set<int> fields) const {
        double sum = 0;
        for (int pid : pids) {
            std::string line, word;
            if (!std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), line))
                fail("a measured process is gone");
            std::istringstream words(line.substr(line.rfind(')') + 1));
            for (int field = 3; words >> word; ++field)
                if (fields.count(field)) sum += std::stod(word);
        }
        return sum;
    }

    std::string interface;
    std::vector<int> pids;
    double bytes, ticks;
    Clock::time_point start = Clock::now();
};

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[size_t(share * (values.size() - 1))];
}

bool await_stamp(View& view, unsigned stamp, Clock::duration limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(300us))
        if (view.stamp() == stamp) return true;
    return false;
}

void measure_clicks(Scene& scene, View& view) {
    std::mt19937 random(2);
    std::vector<double> times;
    view.point_at_centre();
    std::this_thread::sleep_for(500ms);
    for (unsigned stamp = 1; stamp <= 50; ++stamp) {
        std::this_thread::sleep_for(1ms * (100 + random() % 100));
        while (scene.clicked()) {
        }
        const auto start = Clock::now();
        view.button(true);
        while (!scene.clicked()) {
            if (Clock::now() - start > 2s) fail("a click did not reach the host");
            std::this_thread::sleep_for(100us);
        }
        scene.restamp(stamp);
        if (!await_stamp(view, stamp, 3s)) fail("the answer to a click did not reach the viewer");
        times.push_back(ms(Clock::now() - start));
        view.button(false);
    }
    std::printf("click_ms_p50=%.1f click_ms_p95=%.1f ", percentile(times, 0.5), percentile(times, 0.95));
}

/// How long and under which names to scroll.
struct Scroll {
    unsigned warm_frames = 180, measured_frames = 480;
    const char* name = "scroll";
    /// Also count the pauses in what the viewer shows.
    bool stalls = false;
};

// Scrolls the page at 60 frames a second; returns the last stamp drawn.
unsigned measure_scroll(Scene& scene, View& view, const std::string& interface, const std::vector<int>& pids,
                        const Scroll& how = {}) {
    constexpr unsigned FIRST = 100;
    // A picture that stays longer than this while the page moves is a stall that anyone would see.
    constexpr auto STALL = 200ms;
    const unsigned warm = FIRST + how.warm_frames, last = warm + how.measured_frames;
    std::vector<std::atomic<Clock::time_point>> drawn(1 << BITS);
    std::atomic<unsigned> current = FIRST;
    std::thread scroller([&] {
        const auto start = Clock::now();
        for (unsigned stamp = FIRST; stamp <= last; ++stamp) {
            std::this_thread::sleep_until(start + (stamp - FIRST) * 16667us);
            drawn[stamp] = Clock::now();
            scene.show(int(stamp - FIRST) * 6, stamp);
            current = stamp;
        }
    });
    while (current < warm) std::this_thread::sleep_for(1ms);
    const Meter meter(interface, pids);
    std::set<unsigned> seen;
    std::vector<double> lags;
    auto shown_at = Clock::now();
    Clock::duration longest{};
    int stalls = 0;
    for (; current < last; std::this_thread::sleep_for(1ms))
        if (const auto stamp = view.stamp(); stamp >= FIRST && stamp <= last && seen.insert(*stamp).second) {
            const auto now = Clock::now();
            lags.push_back(ms(now - drawn[*stamp].load()));
            longest = std::max(longest, now - shown_at);
            stalls += now - shown_at >= STALL;
            shown_at = now;
        }
    std::printf("%s_fps=%.1f %s_lag_ms=%.1f %s_mbit=%.2f %s_cores=%.2f ", how.name, seen.size() / meter.seconds(),
                how.name, percentile(lags, 0.5), how.name, meter.mbit_per_s(), how.name, meter.cores());
    if (how.stalls)
        std::printf("%s_lag_ms_p95=%.1f %s_stalls=%d %s_longest_ms=%.0f ", how.name, percentile(lags, 0.95), how.name,
                    stalls, how.name, ms(longest));
    scroller.join();
    return last;
}

void measure_rest(Scene& scene, View& view, const std::string& interface, const std::vector<int>& pids) {
    std::this_thread::sleep_for(3s);
    const Meter meter(interface, pids);
    std::this_thread::sleep_for(4s);
    std::printf("idle_kbit=%.1f idle_cores=%.3f rest_psnr=%.1f rss_mb=%.0f\n", meter.mbit_per_s() * 1000, meter.cores(),
                view.psnr(scene), meter.resident_mb());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) fail("usage: glass HOST_DISPLAY VIEWER_DISPLAY INTERFACE [PID...]");
    const std::string interface = argv[3];
    std::vector<int> pids;
    for (int i = 4; i < argc; ++i) pids.push_back(std::atoi(argv[i]));

    XInitThreads();
    Scene scene(argv[1]);
    View view(argv[2], scene);
    scene.show(0, 0);
    if (!await_stamp(view, 0, 15s)) fail("the viewer does not show the whole of the host's screen");
    // A screen that never rests, as a video or a scrolling log: only the scroll, for longer, from its first frame.
    if (const char* seconds = std::getenv("GLASS_RESTLESS_SECONDS")) {
        const Scroll restless{.warm_frames = 300,
                              .measured_frames = unsigned(std::atoi(seconds) * 60),
                              .name = "restless",
                              .stalls = true};
        if (!await_stamp(view, measure_scroll(scene, view, interface, pids, restless), 20s))
            fail("the last frame never arrived");
        std::printf("\n");
        return 0;
    }
    measure_clicks(scene, view);
    if (!await_stamp(view, measure_scroll(scene, view, interface, pids), 20s)) fail("the last frame never arrived");
    measure_rest(scene, view, interface, pids);
}
