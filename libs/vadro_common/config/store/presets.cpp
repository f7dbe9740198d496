#include "vadro_common/config/store/presets.h"

#include <nlohmann/json.hpp>

#include "rt/file.h"
#include "rt/text.h"
#include "vadro_common/config/format/document.h"
#include "vadro_common/config/store/setting_keys.h"

namespace vadro_common::config {
namespace {

OptionMap text_entries(const Document& object) {
    OptionMap entries;
    if (!object.is_object()) return entries;
    for (const auto& [key, value] : object.items()) {
        if (value.is_string()) entries[key] = value.get<std::string>();
    }
    return entries;
}

/// Sorts one settings object into the given layer of each family.
void sort_settings(const OptionMap& settings, OptionMap Layers::* layer, Presets& presets) {
    const std::map<SettingFamily, OptionMap*> targets = {
        {SettingFamily::Display, &(presets.display.*layer)},
        {SettingFamily::Local, &(presets.local.*layer)},
        {SettingFamily::General, &(presets.general.*layer)},
        {SettingFamily::Builtin, &presets.builtin},
    };
    for (const auto& [key, value] : settings) {
        if (const SettingFamily family = family_of(key); family != SettingFamily::Unknown) {
            (*targets.at(family))[key] = value;
            continue;
        }
        // Whoever reads a key that no table lists will find it, in either spelling.
        for (const auto& [family, target] : targets) {
            (*target)[rt::replace_all(key, "_", "-")] = value;
            (*target)[rt::replace_all(key, "-", "_")] = value;
        }
    }
}

Presets take_apart(Document document) {
    Presets presets;
    if (const Document& name = document["app-name"]; name.is_string()) presets.app_name = name.get<std::string>();
    sort_settings(text_entries(document["default-settings"]), &Layers::defaults, presets);
    sort_settings(text_entries(document["override-settings"]), &Layers::forced, presets);
    for (const char* key : {"app-name", "default-settings", "override-settings"}) document.erase(key);
    presets.hard = text_entries(document);
    return presets;
}

}  // namespace

std::string value_or_empty(const OptionMap& map, std::string_view key) {
    const auto found = map.find(key);
    return found == map.end() ? "" : found->second;
}

std::optional<std::string> Layers::find(const OptionMap& stored, std::string_view key) const {
    for (const OptionMap* layer : {&forced, &stored, &defaults}) {
        if (const auto found = layer->find(key); found != layer->end()) return found->second;
    }
    return std::nullopt;
}

OptionMap Layers::merged(const OptionMap& stored) const {
    OptionMap all = forced;
    all.insert(stored.begin(), stored.end());
    all.insert(defaults.begin(), defaults.end());
    return all;
}

bool Layers::can_save(std::string_view key, std::string_view value) const {
    const auto preset = defaults.find(key);
    return !forced.contains(key) && (preset == defaults.end() || preset->second != value);
}

void Layers::set(OptionMap& stored, std::string_view key, std::string_view value) const {
    if (value.empty() || !can_save(key, value)) {
        stored.erase(std::string(key));
    } else {
        stored[std::string(key)] = value;
    }
}

Result<Presets> Presets::from_signed_text(std::string_view text, std::string_view verifying_key) {
    const auto signed_message = crypto::base64_decode(rt::trim(text));
    if (!signed_message) return fail("Failed to decode custom client config");
    const auto key = crypto::public_key_from_base64(verifying_key);
    if (!key) return fail("Failed to parse public key of custom client");
    const auto json = crypto::verify(*signed_message, *key);
    if (!json) return fail("Failed to dec custom client config");
    Document document = Document::parse(*json, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return fail("Failed to parse custom client config");
    return take_apart(std::move(document));
}

Presets Presets::load(const std::filesystem::path& file, std::string_view verifying_key) {
    if (std::error_code ignored; !std::filesystem::is_regular_file(file, ignored)) return {};
    const Result<Bytes> text = rt::read_file(file);
    if (!text) {
        LOG_ERROR("Failed to read custom client config");
        return {};
    }
    Result<Presets> presets = from_signed_text(*text, verifying_key);
    if (!presets) LOG_ERROR("{}", presets.error());
    return std::move(presets).value_or(Presets{});
}

StorageAndSalt Presets::password() const {
    return {.storage = value_or_empty(hard, "password"), .salt = value_or_empty(hard, "salt")};
}

}  // namespace vadro_common::config
