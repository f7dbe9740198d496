// Every function of pavrinel.h as a command of the same name, and the pictures that a session delivers.
#include <dlfcn.h>

#include <fstream>
#include <mutex>

#include "driver.h"
#include "pavrinel.h"

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(zq_point, x, y)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(zq_motion, dx, dy)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(zq_rect, x, y, width, height)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(zq_view, x, y, width, height, out_width, out_height, base_width, base_height)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(zq_contact, id, x16, y16, pressure, hover, tilt_x, tilt_y, rotation, eraser, barrel)

namespace driver {
namespace {

template <class Function>
Function* exported(const char* name) {
    void* address = dlsym(RTLD_DEFAULT, name);
    if (!address) throw std::runtime_error(std::string(name) + " is not exported");
    return reinterpret_cast<Function*>(address);
}

#define EXPORTED(name) exported<decltype(name)>(#name)

template <class T>
T argument(const Json& value) {
    if constexpr (std::is_same_v<T, const char*>) {
        return value.is_null() ? nullptr : value.get_ref<const std::string&>().c_str();
    } else {
        return value.get<T>();
    }
}

template <class R, class... Args>
Json call(R (*function)(Args...), const Json& arguments) {
    const auto invoke = [&]<size_t... I>(std::index_sequence<I...>) {
        return function(argument<Args>(arguments.at(I))...);
    };
    if constexpr (std::is_void_v<R>) {
        invoke(std::index_sequence_for<Args...>());
        return nullptr;
    } else if constexpr (std::is_same_v<R, char*>) {
        const std::unique_ptr<char, void (*)(char*)> text(invoke(std::index_sequence_for<Args...>()),
                                                          EXPORTED(zq_string_free));
        return text ? Json::parse(text.get()) : Json();
    } else {
        return invoke(std::index_sequence_for<Args...>());
    }
}

/// For a function that ends in a pointer and a count, which the test gives as one array.
template <class Element>
Json call_with_array(auto function, const Json& array, auto... leading) {
    const auto elements = array.get<std::vector<Element>>();
    function(leading..., elements.data(), elements.size());
    return nullptr;
}

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    uint64_t count = 0;
};

std::mutex pictures_mutex;
std::map<int32_t, Picture> pictures;

Json start_session(const Json& arguments) {
    std::unique_lock lock(pictures_mutex);
    pictures.clear();
    lock.unlock();
    return EXPORTED(zq_session_start)(argument<const char*>(arguments.at(0)), argument<const char*>(arguments.at(1)),
                                      nullptr, on_event, on_frame, [](void*, int32_t, void*) {});
}

/// [display] or [display, file]: describes the newest picture, and writes its pixels to the file.
Json newest_picture(const Json& arguments) {
    const std::scoped_lock lock(pictures_mutex);
    const auto& picture = pictures[arguments.at(0)];
    if (arguments.size() > 1) {
        std::ofstream(arguments[1].get<std::string>(), std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.pixels.data()), std::ssize(picture.pixels));
    }
    return {{"width", picture.width}, {"height", picture.height}, {"count", picture.count}};
}

// clang-format off
#define PLAIN(name) {#name, [](const Json& arguments) { return call(EXPORTED(name), arguments); }}

const Commands COMMANDS{
    PLAIN(zq_init), PLAIN(zq_set_locale), PLAIN(zq_set_option), PLAIN(zq_log), PLAIN(zq_socket_path),

    PLAIN(zq_agent_start), PLAIN(zq_agent_status), PLAIN(zq_agent_set_password), PLAIN(zq_agent_accept_settings),
    PLAIN(zq_cm_authorize), PLAIN(zq_cm_close), PLAIN(zq_cm_switch_permission),
    {"zq_agent_set_cm_callback", [](const Json&) {
        EXPORTED(zq_agent_set_cm_callback)(nullptr, on_event);
        return Json();
    }},

    {"zq_session_start", start_session},
    PLAIN(zq_session_close), PLAIN(zq_session_login), PLAIN(zq_session_send_2fa), PLAIN(zq_session_continue_insecure),
    PLAIN(zq_session_key), PLAIN(zq_session_key_event), PLAIN(zq_session_text),
    PLAIN(zq_session_mouse), PLAIN(zq_session_mouse_precise), PLAIN(zq_session_scroll),
    PLAIN(zq_session_gamepad), PLAIN(zq_session_input_fence), PLAIN(zq_session_clipboard_text),
    PLAIN(zq_session_switch_display), PLAIN(zq_session_view), PLAIN(zq_session_mobile_resolution),
    PLAIN(zq_session_request_keyframe), PLAIN(zq_session_subscribe_focus_report),
    {"zq_session_touch", [](const Json& a) {
        return call_with_array<zq_contact>(EXPORTED(zq_session_touch), a.at(4), a[0], a[1], a[2], a[3]);
    }},
    {"zq_session_clipboard_png", [](const Json& a) {
        return call_with_array<uint8_t>(EXPORTED(zq_session_clipboard_png), a.at(0));
    }},
    {"zq_session_capture_displays", [](const Json& a) {
        return call_with_array<int32_t>(EXPORTED(zq_session_capture_displays), a.at(0));
    }},
    {"picture", newest_picture},

    PLAIN(zq_clamp_point), PLAIN(zq_follow_origin), PLAIN(zq_trackpad_motion), PLAIN(zq_view_request),

    PLAIN(zq_control_configure), PLAIN(zq_control_logged_in), PLAIN(zq_control_login), PLAIN(zq_control_login_mfa),
    PLAIN(zq_control_logout), PLAIN(zq_control_settings), PLAIN(zq_control_set_settings), PLAIN(zq_control_pull),
    PLAIN(zq_control_relays), PLAIN(zq_control_policy), PLAIN(zq_control_devices),
};
// clang-format on

}  // namespace

void on_event(void*, const char* name, const char* json) {
    emit(name, Json::parse(json));
}

void on_frame(void*, int32_t display, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
    const std::scoped_lock lock(pictures_mutex);
    auto& picture = pictures[display];
    // As a window does, which makes its picture anew at each size.
    if (picture.width != width || picture.height != height) picture.pixels = std::vector<uint8_t>();
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(pixels, pixels + ptrdiff_t{height} * stride);
    ++picture.count;
}

}  // namespace driver
