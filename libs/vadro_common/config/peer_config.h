// What the controller remembers about a remote peer: one file for each peer id, read and written whole.
#pragma once

#include "vadro_common/config/local_config.h"

namespace vadro_common::config {

struct Resolution {
    std::int32_t w = 0;
    std::int32_t h = 0;

    bool operator==(const Resolution&) const = default;
};

/// The peer as last seen.
struct PeerInfoSerde {
    /// What is kept of each, in bytes: more than any real name, and little enough that no peer swells the file.
    static constexpr std::size_t LONGEST_NAME = 256;
    static constexpr std::size_t LONGEST_PLATFORM = 64;

    std::string username{};
    std::string hostname{};
    std::string platform{};

    /// The peer in its own words, cut to what is kept.
    static PeerInfoSerde described(std::string_view username, std::string_view hostname, std::string_view platform);

    bool operator==(const PeerInfoSerde&) const = default;
};

/// Unfinished file transfers, one JSON text for each job.
struct TransferSerde {
    std::vector<std::string> write_jobs{};
    std::vector<std::string> read_jobs{};

    bool operator==(const TransferSerde&) const = default;
};

struct PortForwardEntry {
    std::int32_t local_port = 0;
    std::string remote_host{};
    std::int32_t remote_port = 0;

    bool operator==(const PortForwardEntry&) const = default;
};

/// Secrets (`password` and the options "rdp_password", "os-username" and "os-password") are plain here and sealed in
/// the file. A value-initialised record is blank; `load` gives a new peer the user's display defaults.
struct PeerConfig {
    Bytes password{};                 ///< The remembered password hash.
    std::string trusted_device_v2{};  ///< Never written by `store`: see `set_trusted_device_v2`.
    Geometry size{};
    Geometry size_ft{};
    Geometry size_pf{};
    std::string view_style{};
    std::string scroll_style{};
    std::int32_t edge_scroll_edge_thickness = 0;
    std::string image_quality{};
    std::vector<std::int32_t> custom_image_quality{};
    bool show_remote_cursor = false;
    bool lock_after_session_end = false;
    bool terminal_persistent = false;
    bool privacy_mode = false;
    bool allow_swap_key = false;
    std::vector<PortForwardEntry> port_forwards{};
    std::int32_t direct_failures = 0;
    bool disable_audio = false;
    bool disable_clipboard = false;
    bool enable_file_copy_paste = false;
    bool show_quality_monitor = false;
    bool follow_remote_cursor = false;
    bool follow_remote_window = false;
    std::string keyboard_mode{};
    bool view_only = false;
    bool show_my_cursor = false;
    bool sync_init_clipboard = false;
    std::string reverse_mouse_wheel{};
    std::string displays_as_individual_windows{};
    std::string use_all_my_displays_for_the_remote_session{};
    std::int32_t trackpad_speed = 0;
    std::map<std::string, Resolution, std::less<>> custom_resolutions{};  ///< By display index, as decimal text.
    OptionMap options{};
    OptionMap ui_flutter{};
    PeerInfoSerde info{};
    TransferSerde transfer{};

    bool operator==(const PeerConfig&) const = default;

    /// The defaults when the file is missing or unreadable.
    static PeerConfig load(std::string_view id);
    /// A failure is logged.
    void store(std::string_view id) const;
    static std::filesystem::path path(std::string_view id);

    /// The credential that this peer issued to us, straight from its file.
    static Result<std::string> get_trusted_device_v2(std::string_view id);
    /// Changes the credential and `info` in the file and nothing else.
    static Result<void> set_trusted_device_v2(std::string_view id, std::string credential, PeerInfoSerde info);
};

}  // namespace vadro_common::config
