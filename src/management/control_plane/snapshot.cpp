#include "management/control_plane/snapshot.h"

#include "rt/text.h"
#include "vadro_common/config/format/record_file.h"
#include "vadro_common/config/store/folder.h"

namespace kelvoran::management {
namespace {

namespace crypto = vadro_common::crypto;
using vadro_common::config::OptionMap;

constexpr std::string_view CLIENT_CONFIG = "client-config";

std::filesystem::path snapshot_path() {
    return vadro_common::config::Config::path(vadro_common::config::CLIENT_CONFIG_FILE);
}

Json member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? Json() : *found;
}

Result<OptionMap> parse_options(ByteView artifact) {
    const Json listed = member(parse_json(artifact).value_or(Json()), "options");
    if (!listed.is_object()) return fail("config artifact has no options");
    OptionMap options;
    for (const auto& [key, value] : listed.items())
        options[key] = value.is_string() ? value.get<std::string>() : dump_json(value);
    return options;
}

/// What a damaged snapshot held is kept beside; the control plane holds it too, so the next pull makes it whole again.
void set_aside(const std::filesystem::path& path, std::string_view why) {
    LOG_WARN("Ignoring the stored client configuration '{}': {}; {}, and the next pull fetches it again", path.native(),
             why, vadro_common::config::describe_copy(vadro_common::config::keep_damaged_copy(path)));
}

}  // namespace

std::string text_at(const Json& object, std::string_view key) {
    const Json value = member(object, key);
    return value.is_string() ? value.get<std::string>() : "";
}

Result<Manifest> Manifest::verify(const Json& envelope, std::string_view release_key) {
    const auto key = crypto::public_key_from_base64(release_key);
    if (!key) return fail("release public key is not configured");
    const auto signature = crypto::base64_decode(text_at(envelope, "signature"));
    if (signature && signature->empty()) return fail("manifest is not signed");
    const auto signed_text = text_at(envelope, "manifest");
    if (!signature || !crypto::verify_detached(*signature, signed_text, *key))
        return fail("manifest signature does not verify");

    Manifest manifest;
    for (const Json& artifact : member(parse_json(signed_text).value_or(Json()), "artifacts")) {
        const auto name = text_at(artifact, "name");
        manifest.revisions[name] = member(artifact, "revision");
        if (name == CLIENT_CONFIG) manifest.checksum = rt::to_lower(text_at(artifact, "sha256"));
    }
    if (manifest.checksum.empty() || !rt::from_hex(manifest.checksum))
        return fail("the control plane has no client configuration");
    return manifest;
}

Result<OptionMap> Manifest::options_of(ByteView artifact) const {
    if (rt::to_hex(rt::byte_view(crypto::sha256(artifact))) != checksum)
        return fail("config artifact does not match its checksum");
    return parse_options(artifact);
}

std::optional<Snapshot> Snapshot::load() {
    const std::filesystem::path path = snapshot_path();
    const auto text = vadro_common::config::read_settings_file(path);
    if (!text) {
        if (text.error().is_damage()) {
            set_aside(path, text.error().text());
        } else {
            LOG_WARN("Cannot read the stored client configuration '{}': {}", path.native(), text.error().text());
        }
        return std::nullopt;
    }
    if (!*text) return std::nullopt;
    const auto stored = parse_json(**text);
    if (!stored || !stored->is_object()) {
        set_aside(path, "Bad JSON data");
        return std::nullopt;
    }
    const Json relays = member(*stored, "relays");
    return Snapshot{member(*stored, "envelope"), text_at(*stored, "artifact"),
                    relays.is_array() ? relays : Json::array()};
}

std::string Snapshot::text() const {
    return dump_json(Json{{"envelope", envelope}, {"artifact", artifact}, {"relays", relays}});
}

Result<> Snapshot::fits() const {
    return vadro_common::config::fits_in_record_file(text());
}

Result<> Snapshot::store() const {
    const std::string stored = text();
    TRY(vadro_common::config::fits_in_record_file(stored));
    return vadro_common::config::replace_file(snapshot_path(), stored);
}

Result<OptionMap> Snapshot::verified_options(std::string_view release_key) const {
    return TRY(Manifest::verify(envelope, release_key)).options_of(artifact);
}

OptionMap Snapshot::claimed_options() const {
    return parse_options(artifact).value_or(OptionMap());
}

}  // namespace kelvoran::management
