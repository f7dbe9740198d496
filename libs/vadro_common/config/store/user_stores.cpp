#include "vadro_common/config/store/user_stores.h"

#include "rt/text.h"
#include "vadro_common/config/format/record_file.h"

namespace vadro_common::config {
namespace {

constexpr std::string_view LOCAL_SUFFIX = "_local";
constexpr std::string_view STATUS_SUFFIX = "_status";
constexpr auto DISPLAY_DEFAULTS_LIFETIME = 1s;

using Candidate = std::optional<std::string>;

std::string one_of(const Candidate& candidate, std::initializer_list<std::string_view> accepted, const char* fallback) {
    return candidate && std::ranges::count(accepted, *candidate) > 0 ? *candidate : fallback;
}

template <class Number>
std::string within(const Candidate& candidate, Number least, Number most, Number fallback) {
    const Number value = rt::parse<Number>(candidate.value_or("")).value_or(fallback);
    return fmt::format("{}", value >= least && value <= most ? value : fallback);
}

Result<void> stored(Result<void> result, const std::filesystem::path& path) {
    report_store(result, path);
    return result;
}

}  // namespace

LocalStore::LocalStore(const Folder& folder, const Layers& presets)
    : path_(folder.file(LOCAL_SUFFIX)), presets_(presets), record_([this] {
          unfollowed_ = UnfollowedLink::find(path_);
          return load_or_salvage<LocalConfig>(path_, &found_);
      }) {}

std::string LocalStore::option(std::string_view key) const {
    return record_.read([&](const LocalConfig& record) { return presets_.get(record.options, key); });
}

std::string LocalStore::option_from_file(std::string_view key) const {
    return presets_.get(load_or_default<LocalConfig>(path_).options, key);
}

std::optional<SettingsDamage> LocalStore::damage() const {
    record_.read([](const LocalConfig&) { return 0; });  // loads the file first, which may find the damage
    if (unfollowed_) return unfollowed_->told();
    return found_;
}

Result<void> LocalStore::set_option(std::string_view key, std::string_view value) {
    const auto change = [&](LocalConfig& record) {
        if (key == keys::LANG && value == "default" && presets_.can_save(key, value)) {
            record.options[keys::LANG] = "";  // hides a preset language, so that the system's applies
        } else {
            presets_.set(record.options, key, value);
        }
    };
    TRY(record_.update(change, [this](const LocalConfig& record) {
        return stored(unfollowed_ ? fail(unfollowed_->refusal()) : store_path(path_, record), path_);
    }));
    return ok();
}

StatusStore::StatusStore(const Folder& folder)
    : path_(folder.file(STATUS_SUFFIX)), record_([this] { return load_or_salvage<Status>(path_); }) {}

std::string StatusStore::get(std::string_view key) const {
    return record_.read([key](const Status& record) { return value_or_empty(record.values, key); });
}

void StatusStore::set(std::string_view key, std::string_view value) {
    if (get(key) == value) return;
    // A value that could not be stored is set again by whoever needs it.
    (void)record_.update([&](Status& record) { record.values[std::string(key)] = value; },
                         [this](const Status& record) { return stored(store_path(path_, record), path_); });
}

DisplayDefaults::DisplayDefaults(const Folder& folder, const Layers& presets)
    : path_(folder.file("_default")), presets_(presets) {}

std::optional<std::string> DisplayDefaults::find(std::string_view key, Instant now) {
    const std::scoped_lock lock(mutex_);
    if (!loaded_at_ || now - *loaded_at_ > DISPLAY_DEFAULTS_LIFETIME) {
        record_ = load_or_default<UserDefaultConfig>(path_);
        loaded_at_ = now;
    }
    return presets_.find(record_.options, key);
}

std::string DisplayDefaults::read(std::string_view key, Instant now) {
    const Candidate found = find(key, now);
    if (key == "view_style") return one_of(found, {"adaptive"}, "original");
    if (key == "scroll_style") return one_of(found, {"scrolledge", "scrollbar"}, "scrollauto");
    if (key == "image_quality") return one_of(found, {"best", "low", "custom"}, "balanced");
    if (key == "codec-preference") return one_of(found, {"vp8", "vp9", "av1", "h264", "h265"}, "auto");
    if (key == "enable-file-copy-paste") return one_of(found, {"", "N"}, "Y");
    if (key == "custom-fps") return within(found, 5.0, 120.0, 30.0);
    if (key == "custom_image_quality") return within(found, 10.0, 4095.0, 50.0);
    if (key == "trackpad-speed") return within(found, 10, 1000, 100);
    if (key == "edge-scroll-edge-thickness") return within(found, 20, 150, 100);
    return found.value_or("");
}

}  // namespace vadro_common::config
