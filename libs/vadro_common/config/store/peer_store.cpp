#include "vadro_common/config/store/peer_store.h"

#include "rt/text.h"
#include "vadro_common/log_throttle.h"

namespace vadro_common::config {
namespace {

/// A field, and the key of the display default that it starts from.
template <class T>
struct Defaulted {
    std::string_view key;
    T PeerConfig::* member;
};

constexpr Defaulted<std::string> TEXTS[] = {
    {"view_style", &PeerConfig::view_style},
    {"scroll_style", &PeerConfig::scroll_style},
    {"image_quality", &PeerConfig::image_quality},
    {"reverse_mouse_wheel", &PeerConfig::reverse_mouse_wheel},
    {"displays_as_individual_windows", &PeerConfig::displays_as_individual_windows},
    {"use_all_my_displays_for_the_remote_session", &PeerConfig::use_all_my_displays_for_the_remote_session},
};

constexpr Defaulted<bool> TOGGLES[] = {
    {"show_remote_cursor", &PeerConfig::show_remote_cursor},
    {"lock_after_session_end", &PeerConfig::lock_after_session_end},
    {"terminal-persistent", &PeerConfig::terminal_persistent},
    {"privacy_mode", &PeerConfig::privacy_mode},
    {"allow_swap_key", &PeerConfig::allow_swap_key},
    {"disable_audio", &PeerConfig::disable_audio},
    {"disable_clipboard", &PeerConfig::disable_clipboard},
    {"enable-file-copy-paste", &PeerConfig::enable_file_copy_paste},
    {"show_quality_monitor", &PeerConfig::show_quality_monitor},
    {"follow_remote_cursor", &PeerConfig::follow_remote_cursor},
    {"follow_remote_window", &PeerConfig::follow_remote_window},
    {"view_only", &PeerConfig::view_only},
    {"show_my_cursor", &PeerConfig::show_my_cursor},
    {"sync-init-clipboard", &PeerConfig::sync_init_clipboard},
};

constexpr const char* OPTIONS_OF_NEW_PEER[] = {
    "codec-preference", "custom-fps", "zoom-cursor", "i444", "swap-left-right-mouse", "collapse_toolbar",
};

void for_each_secret_option(PeerConfig& record, const auto& visit) {
    for (const std::string_view key : {"rdp_password", "os-username", "os-password"}) {
        if (const auto found = record.options.find(key); found != record.options.end()) visit(found->second);
    }
}

void replace_unusable_values(PeerConfig& record, const PeerConfig& defaults) {
    const auto outside = [](std::int32_t value, int least, int most) { return value < least || value > most; };
    for (const auto& [key, member] : TEXTS) {
        if ((record.*member).empty()) record.*member = defaults.*member;
    }
    if (outside(record.edge_scroll_edge_thickness, 20, 150)) {
        record.edge_scroll_edge_thickness = defaults.edge_scroll_edge_thickness;
    }
    if (outside(record.trackpad_speed, 10, 1000)) record.trackpad_speed = defaults.trackpad_speed;
    if (record.custom_image_quality.size() != 1 || outside(record.custom_image_quality[0], 10, 4095)) {
        record.custom_image_quality = defaults.custom_image_quality;
    }
}

}  // namespace

PeerInfoSerde PeerInfoSerde::described(std::string_view username, std::string_view hostname,
                                       std::string_view platform) {
    return {.username = std::string(rt::cut_utf8(username, LONGEST_NAME)),
            .hostname = std::string(rt::cut_utf8(hostname, LONGEST_NAME)),
            .platform = std::string(rt::cut_utf8(platform, LONGEST_PLATFORM))};
}

PeerConfig PeerStore::defaults_of_keys() {
    // The display defaults of these keys are always numbers within their range.
    const auto number = [this](std::string_view key) {
        return static_cast<std::int32_t>(rt::parse<double>(defaults_.read(key)).value_or(0));
    };
    PeerConfig record{.edge_scroll_edge_thickness = number("edge-scroll-edge-thickness"),
                      .custom_image_quality = {number("custom_image_quality")},
                      .trackpad_speed = number("trackpad-speed")};
    for (const auto& [key, member] : TEXTS) record.*member = defaults_.read(key);
    for (const auto& [key, member] : TOGGLES) record.*member = defaults_.read(key) == "Y";
    return record;
}

PeerConfig PeerStore::new_peer() {
    PeerConfig record = defaults_of_keys();
    for (const char* key : OPTIONS_OF_NEW_PEER) record.options[key] = defaults_.read(key);
    return record;
}

Loaded<PeerConfig> PeerStore::read(std::string_view id) {
    const PeerConfig defaults = defaults_of_keys();
    Loaded<PeerConfig> loaded = load_record(folder_.peer_file(id), defaults);
    if (loaded && *loaded) replace_unusable_values(**loaded, defaults);
    return loaded;
}

// What could not be read is as for a new peer.
Salvaged<PeerConfig> PeerStore::salvage(std::string_view id, const LoadError& damage) {
    Salvaged<PeerConfig> salvaged = salvage_record(folder_.peer_file(id), damage, new_peer());
    replace_unusable_values(salvaged.record, defaults_of_keys());
    return salvaged;
}

Loaded<PeerConfig> PeerStore::read_or_salvage(std::string_view id) {
    Loaded<PeerConfig> loaded = read(id);
    if (loaded || !loaded.error().is_damage()) return loaded;

    const std::scoped_lock lock(rewrite_mutex_);
    // Another session may have made it whole meanwhile.
    loaded = read(id);
    if (loaded || !loaded.error().is_damage()) return loaded;
    Salvaged<PeerConfig> salvaged = salvage(id, loaded.error());
    if (!salvaged.copy.empty()) {
        const std::filesystem::path file = folder_.peer_file(id);
        report_store(store_path(file, salvaged.record), file);
    }
    return std::optional(std::move(salvaged.record));
}

PeerConfig PeerStore::load(std::string_view id) {
    PeerConfig record = or_default(read_or_salvage(id), id, new_peer());

    const Sealer sealer = identity_.sealer();
    bool found_in_clear = false;
    const auto take = [&](Opened opened) {
        found_in_clear |= opened.should_store;
        return std::move(opened.value);
    };
    record.password = take(sealer.decrypt_vec_or_original(record.password));
    for_each_secret_option(record, [&](std::string& secret) { secret = take(sealer.decrypt_str_or_original(secret)); });
    if (found_in_clear) store(id, record);
    return record;
}

void PeerStore::store(std::string_view id, PeerConfig record) {
    const Sealer sealer = identity_.sealer();
    record.password = sealer.encrypt_vec_or_original(record.password);
    for_each_secret_option(record, [&](std::string& secret) { secret = sealer.encrypt_str_or_original(secret); });

    const std::scoped_lock lock(rewrite_mutex_);
    const Loaded<PeerConfig> on_disk = read(id);
    if (!on_disk && !on_disk.error().is_damage()) {
        LOG_THROTTLED(ERROR, 30s, "Failed to read peer config '{}'; skipping save: {}", id, on_disk.error().text());
        return;
    }
    if (on_disk) {
        record.trusted_device_v2 = *on_disk ? (*on_disk)->trusted_device_v2 : "";
    } else {
        // Damaged since it was loaded: kept beside before it is replaced, and its credential still holds if it reads.
        const Salvaged<PeerConfig> salvaged = salvage(id, on_disk.error());
        if (salvaged.irreplaceable) return;
        record.trusted_device_v2 = salvaged.record.trusted_device_v2;
    }
    const std::filesystem::path file = folder_.peer_file(id);
    report_store(store_path(file, record), file);
}

Result<std::string> PeerStore::trusted_device(std::string_view id) {
    const PeerConfig on_disk = TRY(or_error(read(id)));
    return on_disk.trusted_device_v2;
}

Result<void> PeerStore::set_trusted_device(std::string_view id, std::string credential, PeerInfoSerde info) {
    const std::scoped_lock lock(rewrite_mutex_);
    PeerConfig record = TRY(or_error(read(id), new_peer()));
    record.trusted_device_v2 = std::move(credential);
    record.info = std::move(info);
    return store_path(folder_.peer_file(id), record);
}

}  // namespace vadro_common::config
