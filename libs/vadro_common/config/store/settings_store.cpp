#include "vadro_common/config/store/settings_store.h"

#include <fmt/ranges.h>

#include <sys/stat.h>

#include <algorithm>

#include "rt/text.h"
#include "vadro_common/built_in.h"
#include "vadro_common/log_throttle.h"

namespace vadro_common::config {
namespace {

/// The serial of the built-in server list. Only a later list replaces it.
constexpr std::int32_t BUILT_IN_SERIAL = 3;

constexpr std::string_view INVALID_GRANTS = "Invalid trusted-device grants field";

constexpr std::string_view SETTINGS_DAMAGED =
    "the settings file is damaged, and is not written until it is mended or removed, or what could be read of it is "
    "accepted";

bool has_malformed_grants(const Config2& record) {
    return record.trusted_devices_v2 && !record.trusted_devices_v2->is_text;
}

void copy_trusted_fields(const Config2& from, Config2& to) {
    to.trusted_devices = from.trusted_devices;
    to.trusted_devices_v2 = from.trusted_devices_v2;
}

std::optional<Socks5Server> preset_socks(const OptionMap& layer) {
    if (!layer.contains(keys::PROXY_URL)) return std::nullopt;
    return Socks5Server{.proxy = value_or_empty(layer, keys::PROXY_URL),
                        .username = value_or_empty(layer, keys::PROXY_USERNAME),
                        .password = value_or_empty(layer, keys::PROXY_PASSWORD)};
}

}  // namespace

SettingsStore::SettingsStore(const Folder& folder, const Presets& presets, IdentityStore& identity)
    : path_(folder.file(FILE_SUFFIX)), presets_(presets), identity_(identity), record_([this] { return load(); }) {}

// The file.

Loaded<Config2> SettingsStore::read_file() {
    // Before the read: a change made during it shows as one made after it.
    const FileStamp before = stamp();
    Loaded<Config2> loaded = load_record<Config2>(path_);
    if (loaded) {
        const std::scoped_lock lock(whole_mutex_);
        whole_ = before;
    }
    return loaded;
}

Config2 SettingsStore::load() {
    unfollowed_ = UnfollowedLink::find(path_);
    Loaded<Config2> loaded = read_file();
    if (!loaded && !loaded.error().is_damage()) unread_ = loaded.error();
    if (!loaded && loaded.error().is_damage()) loaded = std::optional(take_damage(loaded.error()));
    Config2 record = or_default(std::move(loaded), path_.native());
    // Should that fail, the secrets are sealed at the next store.
    if (open_secrets(record) && !damaged_) LOG_IF_FAILED(store(record));
    return record;
}

bool SettingsStore::open_secrets(Config2& record) {
    bool found_in_clear = false;
    const auto open = [&](std::string& secret) {
        if (secret.empty()) return;
        Opened opened = identity_.sealer().decrypt_str_or_original(secret);
        secret = std::move(opened.value);
        found_in_clear |= opened.should_store;
    };
    open(record.unlock_pin);
    if (record.socks) open(record.socks->password);
    if (const auto bot = record.options.find(keys::BOT); bot != record.options.end()) {
        if (auto token = resealed_member(identity_.sealer(), bot->second, "token", 0)) {
            bot->second = *std::move(token);
            found_in_clear = true;
        }
    }
    return found_in_clear;
}

Config2 SettingsStore::take_damage(const LoadError& error) {
    const FileStamp before = stamp();
    Salvaged<Config2> salvaged = salvage_record<Config2>(path_, error);
    const std::string no_copy = salvaged.no_copy ? std::string(no_copy_key(*salvaged.no_copy)) : "";
    damage_ = Damage{.shown = {.file = path_,
                               .reason = error.describe(),
                               .copy = salvaged.copy,
                               .no_copy = no_copy,
                               .lost = salvaged.lost},
                     .stamp = before,
                     .salvaged = salvaged.record};
    damaged_ = true;
    return std::move(salvaged.record);
}

SettingsStore::FileStamp SettingsStore::stamp() const {
    struct stat status{};
    if (::stat(path_.c_str(), &status) != 0) return {};
    return {.exists = true,
            .device = status.st_dev,
            .inode = status.st_ino,
            .size = status.st_size,
            .modified = status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

void SettingsStore::look_for_new_damage() {
    // What is in effect stays so, as when a store finds the damage, until the file is mended or accepted.
    if (Loaded<Config2> loaded = read_file(); !loaded && loaded.error().is_damage()) take_damage(loaded.error());
}

// As cheap as the host's check of each caller must be: a look at the file, and a read only once it has changed.
std::optional<SettingsDamage> SettingsStore::damage() {
    record_.read([](const Config2&) { return 0; });  // loads the file first, which may find the damage
    if (!damaged_) {
        const std::scoped_lock lock(whole_mutex_);
        if (stamp() == whole_) return std::nullopt;
    }
    return record_.edit([this](Config2& held) -> std::optional<SettingsDamage> {
        if (!damage_) look_for_new_damage();
        if (!damage_) return std::nullopt;
        if (stamp() == damage_->stamp) return damage_->shown;

        Loaded<Config2> loaded = read_file();
        if (!loaded && !loaded.error().is_damage()) return damage_->shown;
        if (!loaded) {
            held = take_damage(loaded.error());
            open_secrets(held);
            return damage_->shown;
        }
        held = std::move(*loaded).value_or(Config2{});
        const bool found_in_clear = open_secrets(held);
        damage_.reset();
        damaged_ = false;
        LOG_INFO("The settings file '{}' reads as it is now, so the host takes connections again", path_.native());
        if (found_in_clear) LOG_IF_FAILED(store(held));
        return std::nullopt;
    });
}

std::optional<SettingsDamage> SettingsStore::unfollowed_link() const {
    record_.read([](const Config2&) { return 0; });  // loads the file first, which finds it
    return unfollowed_ ? std::optional(unfollowed_->told()) : std::nullopt;
}

bool SettingsStore::accept_damage() {
    if (!damage()) return false;
    return record_.edit([this](Config2& held) {
        if (!damage_) return true;
        // The text that could not be read is the user's, and the file is its last place unless a copy holds it.
        const std::expected<std::filesystem::path, NoCopy> kept = keep_damaged_copy(path_, Keeping::ForTheUser);
        if (!kept && kept.error() != NoCopy::NothingToKeep) {
            LOG_ERROR("Not replacing the damaged settings file '{}' with what could be read of it: {}", path_.native(),
                      describe_copy(kept));
            damage_->shown.no_copy = no_copy_key(kept.error());
            return false;
        }
        if (kept && *kept != damage_->shown.copy) {
            LOG_INFO("The damaged settings file '{}' is {} before it is replaced", path_.native(), describe_copy(kept));
            damage_->shown.copy = *kept;
            damage_->shown.no_copy.clear();
        }
        // As the file held them, so that the trusted-device fields and the sealed secrets come through unchanged.
        if (!report_store(store_path(path_, damage_->salvaged), path_)) return false;
        // What is held may be what the file said before someone edited it while the host ran. The damage() above has
        // read the file again if it has changed since, so this is what it says now.
        Config2 accepted = std::move(damage_->salvaged);
        const bool found_in_clear = open_secrets(accepted);
        held = std::move(accepted);
        LOG_INFO("What could be read of the settings file '{}' is now its record, so the host takes connections again",
                 path_.native());
        damage_.reset();
        damaged_ = false;
        if (found_in_clear) LOG_IF_FAILED(store(held));
        return true;
    });
}

Result<void> SettingsStore::store(Config2 record) {
    // A change that is not stored does not take effect, and the damaged file is not written over.
    if (damaged_) return fail("{}", SETTINGS_DAMAGED);
    if (unfollowed_) {
        const Result<void> refused = fail(unfollowed_->refusal());
        report_store(refused, path_);
        return refused;
    }
    const Loaded<Config2> loaded = unread_ ? std::unexpected(*unread_) : load_record<Config2>(path_);
    if (!loaded && !loaded.error().is_damage()) {
        LOG_THROTTLED(ERROR, 30s, "Failed to read config2; skipping save: {}", loaded.error().text());
        return fail("{}", loaded.error().text());
    }
    if (!loaded) {
        // Damaged since it was read: the file is kept as it is.
        take_damage(loaded.error());
        return fail("{}", SETTINGS_DAMAGED);
    }
    Config2 on_disk = loaded.value_or(std::nullopt).value_or(Config2{});
    if (has_malformed_grants(on_disk)) {
        LOG_THROTTLED(WARN, 30s, "{}; saving settings without V2 trust credentials", INVALID_GRANTS);
        on_disk.trusted_devices_v2.reset();
    }
    copy_trusted_fields(on_disk, record);
    record.spent_2fa_steps = on_disk.spent_2fa_steps;

    const auto seal = [this](std::string& secret, std::string_view stored) {
        if (!secret.empty()) secret = identity_.sealer().keep_encrypted_storage_if_plaintext_unchanged(secret, stored);
    };
    seal(record.unlock_pin, on_disk.unlock_pin);
    if (record.socks) seal(record.socks->password, on_disk.socks.value_or(Socks5Server{}).password);
    Result<void> stored = store_path(path_, record);
    report_store(stored, path_);
    return stored;
}

Result<bool> SettingsStore::update(const std::function<void(Config2&)>& change) {
    return record_.update(change, [this](const Config2& record) { return store(record); });
}

Result<bool> SettingsStore::set(Config2 record) {
    return update([&](Config2& held) { held = std::move(record); });
}

// Options and the PIN.

std::string SettingsStore::option(std::string_view key) const {
    return record_.read([&](const Config2& record) { return presets_.general.get(record.options, key); });
}

OptionMap SettingsStore::options() const {
    return record_.read([&](const Config2& record) { return presets_.general.merged(record.options); });
}

Result<void> SettingsStore::set_option(std::string_view key, std::string_view value) {
    TRY(update([&](Config2& record) { presets_.general.set(record.options, key, value); }));
    return ok();
}

Result<void> SettingsStore::set_options(OptionMap options) {
    std::erase_if(options, [this](const auto& entry) { return !presets_.general.can_save(entry.first, entry.second); });
    TRY(update([&](Config2& record) { record.options = std::move(options); }));
    return ok();
}

Result<void> SettingsStore::change_options(const OptionMap& changes) {
    TRY(update([&](Config2& record) {
        for (const auto& [key, value] : changes) presets_.general.set(record.options, key, value);
    }));
    return ok();
}

std::string SettingsStore::unlock_pin() const {
    return presets_.is_on(keys::DISABLE_UNLOCK_PIN) ? "" : record_.read(&Config2::unlock_pin);
}

Result<void> SettingsStore::set_unlock_pin(std::string_view pin) {
    if (presets_.is_on(keys::DISABLE_UNLOCK_PIN)) return ok();
    TRY(update([pin](Config2& record) { record.unlock_pin = pin; }));
    return ok();
}

// The network.

std::string SettingsStore::rendezvous_server() const {
    std::string server = option(keys::CUSTOM_RENDEZVOUS_SERVER);
    if (server.empty()) server = record_.read(&Config2::rendezvous_server);
    if (server.empty()) server = rendezvous_servers().front();
    return server.contains(':') ? server : fmt::format("{}:{}", server, RENDEZVOUS_PORT);
}

std::vector<std::string> SettingsStore::rendezvous_servers() const {
    if (std::string custom = option(keys::CUSTOM_RENDEZVOUS_SERVER); !custom.empty()) return {std::move(custom)};

    std::vector<std::string> servers;
    const std::string listed = serial() > BUILT_IN_SERIAL ? option(keys::RENDEZVOUS_SERVERS) : "";
    for (const std::string_view server : rt::split(listed, ',')) {
        if (server.contains('.')) servers.emplace_back(server);
    }
    if (servers.empty()) servers.emplace_back(built_in::RENDEZVOUS_SERVER);
    return servers;
}

// A measure that could not be stored is taken again.
void SettingsStore::update_latency(std::string_view server, std::int64_t latency) {
    (void)update([&](Config2& record) {
        const std::scoped_lock lock(online_mutex_);
        online_[std::string(server)] = latency;

        std::string_view fastest;
        std::int64_t least = std::numeric_limits<std::int64_t>::max();
        for (const auto& [candidate, value] : online_) {
            if (value <= 0 || value >= least) continue;
            fastest = candidate;
            least = value;
        }
        if (fastest.empty() || fastest == record.rendezvous_server) return;
        LOG_DEBUG("Update rendezvous_server in config to {}", fastest);
        LOG_DEBUG("{}", online_);
        record.rendezvous_server = fastest;
    });
}

void SettingsStore::reset_online() {
    const std::scoped_lock lock(online_mutex_);
    online_.clear();
}

std::int64_t SettingsStore::online_state() const {
    const std::scoped_lock lock(online_mutex_);
    const auto largest = std::ranges::max_element(online_, {}, [](const auto& entry) { return entry.second; });
    return largest == online_.end() ? 0 : largest->second;
}

void SettingsStore::set_nat_type(std::int32_t nat_type) {
    (void)update([nat_type](Config2& record) { record.nat_type = nat_type; });
}

std::int32_t SettingsStore::serial() const {
    return std::max(record_.read(&Config2::serial), BUILT_IN_SERIAL);
}

std::optional<Socks5Server> SettingsStore::socks() const {
    if (auto forced = preset_socks(presets_.general.forced)) return forced;
    if (auto stored = record_.read(&Config2::socks)) return stored;
    return preset_socks(presets_.general.defaults);
}

Result<void> SettingsStore::set_socks(std::optional<Socks5Server> socks) {
    if (presets_.general.forced.contains(keys::PROXY_URL)) return ok();
    const OptionMap& defaults = presets_.general.defaults;
    const bool is_default = defaults.contains(keys::PROXY_USERNAME) && defaults.contains(keys::PROXY_PASSWORD) &&
                            socks == preset_socks(defaults);
    TRY(update([&](Config2& record) {
        if (record.socks || !is_default) record.socks = std::move(socks);
    }));
    return ok();
}

// The trusted-device fields, for which the file is the authority.

Result<Config2> SettingsStore::get_for_sync() {
    // An editor's turn, so that no change falls between reading the file and copying the record.
    return record_.edit([this](Config2 record) -> Result<Config2> {
        copy_trusted_fields(TRY(read_strictly()), record);
        return record;
    });
}

Result<TrustedDeviceStores> SettingsStore::trusted_device_stores() const {
    const Config2 on_disk = TRY(read_strictly());
    if (has_malformed_grants(on_disk)) return fail("{}", INVALID_GRANTS);
    return TrustedDeviceStores{.grants = on_disk.trusted_devices_v2.value_or(GrantsField{}).text,
                               .legacy = on_disk.trusted_devices};
}

Result<bool> SettingsStore::has_trusted_devices_v2() const {
    const Config2 on_disk = TRY(read_strictly());
    return on_disk.trusted_devices_v2.value_or(GrantsField{}) != GrantsField{};
}

Result<void> SettingsStore::sync_trusted_devices(const Config2& record) {
    if (has_malformed_grants(record)) return fail("{}", INVALID_GRANTS);
    return record_.edit([&](Config2& held) -> Result<void> {
        if (unfollowed_) return fail(unfollowed_->refusal());
        const Config2 on_disk = TRY(read_strictly());
        Config2 changed = on_disk;
        copy_trusted_fields(record, changed);
        if (changed != on_disk) TRY(store_path(path_, changed));
        copy_trusted_fields(record, held);
        return {};
    });
}

// The spent second-factor codes, for which the file is the authority as well.

Result<SpentSteps> SettingsStore::spent_2fa_steps(std::string_view secret) const {
    const Config2 on_disk = TRY(read_strictly());
    const auto found = on_disk.spent_2fa_steps.find(secret);
    return found == on_disk.spent_2fa_steps.end() ? SpentSteps{} : found->second;
}

Result<void> SettingsStore::note_spent_2fa_step(std::string_view secret, std::int64_t step, std::int64_t oldest) {
    return record_.edit([&](Config2& held) -> Result<void> {
        if (unfollowed_) return fail(unfollowed_->refusal());
        Config2 changed = TRY(read_strictly());
        auto& steps = changed.spent_2fa_steps;
        std::erase_if(steps, [&](const auto& entry) {
            return entry.first != secret &&
                   std::ranges::all_of(entry.second.steps, [&](auto noted) { return noted < oldest; });
        });
        SpentSteps& spent = steps[std::string(secret)];
        if (!spent.contains(step)) spent.add(step);
        TRY(store_path(path_, changed));
        held.spent_2fa_steps = steps;
        return {};
    });
}

}  // namespace vadro_common::config
