#include "vadro_common/config/store/identity_store.h"

#include <cerrno>

#include "vadro_common/config/format/toml_scan.h"
#include "vadro_common/config/permanent_password.h"

namespace vadro_common::config {
namespace {

using namespace permanent_password;

constexpr std::size_t SALT_LENGTH = 32;
constexpr int ID_ATTEMPTS = 3;

bool has_key_pair(const Config& record) {
    return !record.key_pair.secret_key.empty();
}

/// Another process may have made the pair since we read the file. It must be neither replaced nor erased.
void adopt_stored_key_pair(Config& record, const std::filesystem::path& file) {
    if (has_key_pair(record)) return;
    if (const auto on_disk = load_record<Config>(file).value_or(std::nullopt); on_disk && has_key_pair(*on_disk)) {
        record.key_pair = on_disk->key_pair;
    }
}

/// Seals under the machine's own key. Opens too what its UUID sealed when that was the key, and what the public key
/// sealed while it stood in for an identity that could not be read.
Sealer sealer_of(const std::optional<MachineIdentity>& machine, ByteView public_key) {
    if (!machine) return Sealer(key_of_identity(public_key));
    std::vector<crypto::Key> former{key_of_identity(machine->uuid)};
    if (!public_key.empty()) former.push_back(key_of_identity(public_key));
    return Sealer(machine->sealing_key, std::move(former));
}

/// Seals the hash again where a former key opened it, and tells whether the record must be stored for a secret to be
/// under the current key in the file.
bool reseal(Config& record, const Sealer& sealer) {
    bool resealed = is_under_former_key(sealer, record.enc_id) || is_under_former_key(sealer, record.password);
    if (std::optional<std::string> hash = resealed_hash(record.password, sealer)) {
        record.password = *std::move(hash);
        resealed = true;
    }
    return resealed;
}

/// Whether a damaged file gave a permanent password at its top level, which may be in a statement that no longer reads.
/// The lines of an array may begin with a bracket too, and a header may be damaged: the text is cut into statements as
/// the salvage cuts it, and the top level ends at the first header whose brackets close.
bool names_a_password(const std::filesystem::path& path) {
    const auto text = read_settings_file(path);
    if (!text || !*text) return false;
    TomlStatements statements(**text);
    while (const std::optional<TomlStatement> statement = statements.next(0)) {
        if (statement->is_header && statement->in_open_array &&
            reads_as_elements(statement->text.substr(0, statement->text.find('\n')))) {
            statements.take_as_elements();
            continue;
        }
        if (statement->is_header && statement->readable) return false;
        const std::string_view entry = statement->text;
        for (const std::string_view key : {"password", "\"password\"", "'password'"}) {
            if (!entry.starts_with(key)) continue;
            const std::string_view rest = entry.substr(key.size());
            if (rest.substr(std::min(rest.find_first_not_of(" \t"), rest.size())).starts_with('=')) return true;
        }
    }
    return false;
}

/// The record as its file should hold it. Secrets that are the same as in `on_disk` keep their sealed text.
Config sealed(Config record, const Config& on_disk, const Sealer& sealer) {
    if (const auto valid = validate_or_decrypt_permanent_password_storage(record, sealer); !valid) {
        LOG_ERROR("Clearing invalid permanent password storage before storing config: {}", valid.error());
        record.password.clear();
        record.salt.clear();
    } else if (!looks_hashed(record.password) && !decode_permanent_password_h1_from_storage(record.password, sealer)) {
        // A plain password. A hash is written as it is, even one that only another machine identity opens.
        record.password = sealer.keep_encrypted_storage_if_plaintext_unchanged(record.password, on_disk.password);
    }
    record.enc_id = sealer.keep_encrypted_storage_if_plaintext_unchanged(record.id, on_disk.enc_id);
    record.id.clear();
    return record;
}

}  // namespace

IdentityStore::IdentityStore(const Folder& folder, const Presets& presets, Machine machine)
    : path_(folder.file("")),
      presets_(presets),
      machine_(std::move(machine)),
      machine_identity_(machine_.id),
      record_([this] { return load(); }) {}

// The file.

Config IdentityStore::load() {
    if (std::optional<UnfollowedLink> unfollowed = UnfollowedLink::find(path_)) {
        const std::scoped_lock lock(problems_mutex_);
        unfollowed_ = std::move(unfollowed);
    }
    Loaded<Config> loaded = load_record<Config>(path_);
    if (!loaded && !loaded.error().is_damage()) unread_ = loaded.error();
    const bool damaged = !loaded && loaded.error().is_damage();
    if (damaged) {
        // The entries that still read hold the keys and the password, which a new identity would lose for good.
        Salvaged<Config> salvaged = salvage_record<Config>(path_, loaded.error());
        if (salvaged.irreplaceable) unread_ = loaded.error();
        SettingsDamage found{.file = path_, .reason = loaded.error().describe(), .copy = salvaged.copy};
        if (salvaged.record.password.empty() && names_a_password(path_)) {
            found.lost.emplace_back(LOST_PERMANENT_PASSWORD);
        }
        found.lost.insert(found.lost.end(), salvaged.lost.begin(), salvaged.lost.end());
        const std::scoped_lock lock(problems_mutex_);
        found_ = std::move(found);
        loaded = std::optional(std::move(salvaged.record));
    }
    Config record = or_default(std::move(loaded), path_.native());
    const bool had_key_pair = has_key_pair(record);
    LOG_TRACE("Config {{ id: {}, enc_id: {}, public_key: {}, key_confirmed: {} }}", record.id, record.enc_id,
              crypto::base64_encode(record.key_pair.public_key), record.key_confirmed);

    const Sealer sealer = sealer_for(record);
    const bool resealed = reseal(record, sealer);
    if (const auto valid = validate_or_decrypt_permanent_password_storage(record, sealer); !valid) {
        LOG_ERROR("Failed to validate or decrypt permanent password storage: {}", valid.error());
    }
    if (is_hash_of_another_machine(record.password, sealer)) {
        LOG_WARN(
            "The permanent password was sealed under another machine identity and cannot be opened here, so none "
            "is in effect until one is set; it is kept for the identity that sealed it");
    }
    repair_id(record);
    // A key pair that stands in for the machine identity must be on disk before anything is sealed with it.
    // A damaged file is kept beside by now, and what could be read of it makes a whole one again.
    if ((has_key_pair(record) && !had_key_pair) || resealed || damaged) store(record);
    return record;
}

void IdentityStore::repair_id(Config& record) {
    const Sealer sealer = sealer_for(record);
    if (Opened id = sealer.decrypt_str_or_original(record.enc_id); id.decrypted) {
        record.id = std::move(id.value);
        return;
    }
    if (record.enc_id.empty() && !record.id.empty() && !sealer.decrypt_str_or_original(record.id).decrypted) {
        store(record);  // seals an id that was given in the clear
        return;
    }
    // A first start has no id yet, which is no cause for concern.
    const bool first_start = record.id.empty() && record.enc_id.empty();
    LOG_AT(first_start ? rt::log::Level::Info : rt::log::Level::Warn, "ID is invalid, generating new one");
    for (int attempt = 0; attempt < ID_ATTEMPTS; ++attempt) {
        if (const auto id = generate_id()) {
            record.id = *id;
            store(record);
            return;
        }
        // Where no interface has a hardware address; the id is asked for again when it is needed.
        LOG_WARN("Failed to generate new id");
    }
}

Result<void> IdentityStore::write(Config& record) {
    // A file that cannot be read may hold the only copy of the device's keys.
    if (unread_) return fail("{}", unread_->text());
    {
        const std::scoped_lock lock(problems_mutex_);
        if (unfollowed_) return fail(unfollowed_->refusal());
    }
    const Loaded<Config> on_disk = load_record<Config>(path_);
    if (!on_disk && !on_disk.error().is_damage()) return fail("{}", on_disk.error().text());

    const Sealer sealer = sealer_for(record);
    return store_path(path_, sealed(record, on_disk.value_or(std::nullopt).value_or(Config{}), sealer));
}

bool IdentityStore::report(const Result<void>& written) {
    // A full disk is told by what met it, and the next write may succeed: it says nothing of the file.
    const bool full_disk = !written && (written.error().is(std::errc::no_space_on_device) ||
                                        written.error().code() == std::error_code(EDQUOT, std::system_category()));
    if (!full_disk) {
        const std::scoped_lock lock(problems_mutex_);
        write_failure_ = written ? std::nullopt : std::optional(written.error().message());
    }
    return report_store(written, path_);
}

bool IdentityStore::store(Config& record) {
    adopt_stored_key_pair(record, path_);
    return report(write(record));
}

bool IdentityStore::update(const std::function<void(Config&)>& change) {
    // An id or a key pair that the disk refused is still the device's for this run: one made anew at each use would be
    // worse. A failure is logged.
    return record_
        .update(change,
                [this](Config& record) {
                    store(record);
                    return ok();
                })
        .value_or(false);
}

bool IdentityStore::set(Config record) {
    const Bytes public_key = record.key_pair.public_key;
    // Written as it is given, even without keys.
    const auto write_as_given = [this](Config& held) {
        report(write(held));
        return ok();
    };
    if (!record_.update([&](Config& held) { held = std::move(record); }, write_as_given).value_or(false)) return false;

    const std::scoped_lock lock(cached_pk_mutex_);
    if (cached_pk_ && *cached_pk_ != public_key) {
        cached_pk_.reset();
        LOG_INFO("key pair cache invalidated");
    }
    return true;
}

// The id and the keys.

std::optional<std::string> IdentityStore::generate_id() const {
    return presets_.is_on(keys::ALLOW_HOSTNAME_AS_ID) ? machine_.hostname_id() : machine_.auto_id();
}

std::string IdentityStore::id() {
    if (std::string id = record_.read(&Config::id); !id.empty()) return id;
    update([this](Config& record) {
        if (record.id.empty()) record.id = generate_id().value_or("");
    });
    return record_.read(&Config::id);
}

void IdentityStore::set_id(std::string_view id) {
    update([id](Config& record) { record.id = id; });
}

void IdentityStore::ensure_key_pair(Config& record) const {
    adopt_stored_key_pair(record, path_);
    if (has_key_pair(record)) return;

    LOG_INFO("Generated new keypair for id: {}", record.id);
    const auto pair = crypto::SignKeyPair::generate();
    record.key_pair = {.secret_key = crypto::to_bytes(pair.secret_key),
                       .public_key = crypto::to_bytes(pair.public_key)};
}

KeyPair IdentityStore::key_pair() {
    if (!record_.read(has_key_pair)) update([this](Config& record) { ensure_key_pair(record); });
    KeyPair pair = record_.read(&Config::key_pair);
    const std::scoped_lock lock(cached_pk_mutex_);
    cached_pk_ = pair.public_key;
    return pair;
}

std::optional<Bytes> IdentityStore::cached_pk() const {
    const std::scoped_lock lock(cached_pk_mutex_);
    return cached_pk_;
}

void IdentityStore::set_key_confirmed(bool confirmed) {
    update([confirmed](Config& record) {
        if (record.key_confirmed && !confirmed) record.keys_confirmed.clear();
        record.key_confirmed = confirmed;
    });
}

bool IdentityStore::host_key_confirmed(std::string_view host) const {
    return record_.read([host](const Config& record) {
        const auto mark = record.keys_confirmed.find(host);
        return mark != record.keys_confirmed.end() && mark->second;
    });
}

void IdentityStore::set_host_key_confirmed(std::string_view host, bool confirmed) {
    if (host_key_confirmed(host) == confirmed) return;
    update([&](Config& record) { record.keys_confirmed[std::string(host)] = confirmed; });
}

std::optional<SettingsDamage> IdentityStore::damage() {
    record_.read([](const Config&) { return 0; });  // loads the file first, which may find the damage
    const std::scoped_lock lock(problems_mutex_);
    if (unfollowed_) return unfollowed_->told();
    if (!write_failure_) return found_;
    SettingsDamage shown = found_.value_or(SettingsDamage{.file = path_});
    const std::string unwritable = fmt::format("it cannot be written: {}", *write_failure_);
    shown.reason = shown.reason.empty() ? unwritable : fmt::format("{}; {}", shown.reason, unwritable);
    shown.lost.emplace_back(LOST_CHANGES);
    return shown;
}

// The machine identity.

Bytes IdentityStore::uuid() {
    if (std::optional<MachineIdentity> machine = machine_identity_.get()) return std::move(machine->uuid);
    return key_pair().public_key;
}

Sealer IdentityStore::sealer() {
    const std::optional<MachineIdentity> machine = machine_identity_.get();
    const Bytes public_key =
        machine ? record_.read([](const Config& record) { return record.key_pair.public_key; }) : key_pair().public_key;
    return sealer_of(machine, public_key);
}

Sealer IdentityStore::sealer_for(Config& record) {
    const std::optional<MachineIdentity> machine = machine_identity_.get();
    if (!machine) ensure_key_pair(record);
    return sealer_of(machine, record.key_pair.public_key);
}

// The permanent password.

StorageAndSalt IdentityStore::local_password() const {
    return record_.read([](const Config& record) { return StorageAndSalt{record.password, record.salt}; });
}

bool IdentityStore::has_usable_preset_password() const {
    return preset_h1(presets_.password(), "").has_value();
}

bool IdentityStore::has_permanent_password() {
    return permanent_password_h1("").has_value();
}

std::optional<crypto::Digest> IdentityStore::permanent_password_h1(std::string_view announced_salt) {
    const StorageAndSalt local = local_password();
    if (local.storage.empty()) return preset_h1(presets_.password(), announced_salt);

    const Sealer opener = sealer();
    if (!local_permanent_password_storage_is_usable_for_auth(local, opener)) return std::nullopt;
    return decode_permanent_password_h1_from_storage(local.storage, opener)
        .value_or(compute_permanent_password_h1(local.storage, announced_salt));
}

bool IdentityStore::set_permanent_password(std::string_view password) {
    if (presets_.is_on(keys::DISABLE_CHANGE_PERMANENT_PASSWORD)) return false;
    const StorageAndSalt preset = presets_.password();
    const auto preset_hash = preset_h1(preset, preset.salt);
    const bool is_preset =
        preset_hash && crypto::constant_time_equal(crypto::view(*preset_hash),
                                                   crypto::view(compute_permanent_password_h1(password, preset.salt)));

    return record_.edit([&](Config& record) {
        if (record.password.empty() && (password.empty() || is_preset)) return true;
        Config changed = record;
        changed.password.clear();
        if (!password.empty()) {
            if (changed.salt.empty()) changed.salt = Config::get_auto_password_with_chars(SALT_LENGTH);
            changed.password =
                encode_storage(compute_permanent_password_h1(password, changed.salt), sealer_for(changed));
        }
        // A password that would be gone after a restart must not look as if it had been set.
        if (!store(changed)) return false;
        record = std::move(changed);
        return true;
    });
}

std::string IdentityStore::effective_salt() {
    if (!local_password().storage.empty()) return has_permanent_password() ? salt() : "";
    const StorageAndSalt preset = presets_.password();
    if (preset.salt.empty()) return salt();
    return has_usable_preset_password() ? preset.salt : "";
}

std::string IdentityStore::salt() {
    if (std::string salt = record_.read(&Config::salt); !salt.empty()) return salt;
    return record_.edit([this](Config& record) {
        if (record.salt.empty()) change_salt(record, Config::get_auto_password_with_chars(SALT_LENGTH));
        return record.salt;
    });
}

bool IdentityStore::set_salt(std::string_view salt) {
    return record_.edit([&](Config& record) { return salt == record.salt || change_salt(record, salt); });
}

bool IdentityStore::change_salt(Config& record, std::string_view salt) {
    if (depends_on_salt(record.password, sealer_for(record))) {
        if (!record.salt.empty()) {
            LOG_ERROR("Refusing to set salt because permanent password is hashed");
            return false;
        }
        LOG_WARN("Salt is empty but permanent password is hashed and salt is empty");
    }
    record.salt = salt;
    store(record);
    return true;
}

}  // namespace vadro_common::config
