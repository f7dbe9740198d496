// An ordinary Xlib application that covers the screen, has the focus, and tells what it receives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class Witness {
public:
    Witness();
    ~Witness();

    /// What has arrived since the last call. Characters stand for themselves, other keys and shortcuts read
    /// "<Return>" and "<C-S-T>", and the pointer "[down 1 at 10,20]", "[S-up 1 at 10,20]" and "[drag to 10,20]".
    std::string seen();

    /// Whether any key or button is down, or any modifier locked.
    bool anything_held();

    /// Types on the server's own keyboard, as the local user would.
    void press_local_key(std::uint8_t x_keycode);
    void plug_local_keyboard(bool plugged);

    /// Sets the logical button of each physical one, from button 1, as a left-handed user does; the buttons not
    /// given keep their own numbers.
    void map_buttons(const std::vector<std::uint8_t>& logical);

    /// Shows a cursor of one row of premultiplied ARGB pixels, with its hotspot on the last.
    void set_cursor(const std::vector<std::uint32_t>& pixels);

    /// Claims the clipboard and then never answers.
    void hog_clipboard();

    /// Acts as a window manager whose active window is at the given place.
    void activate_window_at(int x, int y, unsigned width, unsigned height);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// One of the programs built for these tests.
inline std::string test_program(const char* name) {
    return std::filesystem::read_symlink("/proc/self/exe").replace_filename(name);
}
