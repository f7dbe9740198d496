// The device's identity and settings. The records are plain values; their static functions reach the process-wide
// store (store.h), from any thread. A read never waits for the disk; a change is on disk when its call returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/prelude.h"
#include "vadro_common/config/keys.h"
#include "vadro_common/crypto.h"

namespace vadro_common::config {

using OptionMap = std::map<std::string, std::string, std::less<>>;

inline constexpr std::uint16_t RENDEZVOUS_PORT = 21116;
inline constexpr std::uint16_t RELAY_PORT = 21117;

/// Digits and lower-case letters, without those that are easily mistaken for each other.
inline constexpr std::string_view PASSWORD_ALPHABET = "23456789abcdefghijkmnpqrstuvwxyz";

/// The proxy for outgoing connections.
struct Socks5Server {
    std::string proxy{};  ///< An http, https or socks5 URL, or an address without a scheme.
    std::string username{};
    std::string password{};

    bool operator==(const Socks5Server&) const = default;
};

enum class NetworkKind { Direct, Proxied };

/// The device's Ed25519 keys as stored: normally 64 and 32 bytes, but a file can hold anything.
struct KeyPair {
    Bytes secret_key{};
    Bytes public_key{};

    bool operator==(const KeyPair&) const = default;
};

/// A permanent password in its stored form (permanent_password.h), and the salt that goes with it.
struct StorageAndSalt {
    std::string storage{};
    std::string salt{};
};

struct SettingsDamage;

/// The identity record.
struct Config {
    std::string id{};        ///< In memory only; the file holds `enc_id`.
    std::string enc_id{};    ///< The id, sealed.
    std::string password{};  ///< The permanent password in its stored form.
    std::string salt{};
    KeyPair key_pair{};
    bool key_confirmed = false;
    std::map<std::string, bool, std::less<>> keys_confirmed{};  ///< By rendezvous server.

    bool operator==(const Config&) const = default;

    static Config get();
    /// Replaces and stores the record. False when it was equal already.
    static bool set(Config record);

    // General options: a value forced by the custom client, else the user's, else the custom client's default.

    /// Empty when unset.
    static std::string get_option(std::string_view key);
    static bool get_bool_option(std::string_view key);
    static OptionMap get_options();
    /// An empty value, a forced key or a value equal to its default clears what the user had stored. A change that
    /// could not be stored does not take effect, and the failure says why.
    static Result<void> set_option(std::string_view key, std::string_view value);
    /// Replaces all the user's options, as `set_option` does one.
    static Result<void> set_options(OptionMap options);
    /// Sets each of `changes` as `set_option` would, in one store: all of them take effect, or none.
    static Result<void> change_options(const OptionMap& changes);

    // Identity.

    /// Generated and stored on first use; empty when the machine has nothing to derive it from.
    static std::string get_id();
    static void set_id(std::string_view id);
    /// Generated and stored on first use.
    static KeyPair get_key_pair();
    /// The public key that `get_key_pair` last gave, unless the record was replaced with another since.
    static std::optional<Bytes> get_cached_pk();
    static bool get_key_confirmed();
    /// False also clears every server's own mark.
    static void set_key_confirmed(bool confirmed);
    static bool get_host_key_confirmed(std::string_view host);
    static void set_host_key_confirmed(std::string_view host, bool confirmed);
    /// Set once the file was found damaged in this run, by when what could be read of it has replaced it, while it
    /// cannot be written, and when it is a link that can be neither read nor written. `lost` tells of a permanent
    /// password that the damage took, and of each entry.
    static std::optional<SettingsDamage> damage();

    // The permanent password: the user's own ("local"), else the custom client's ("preset").

    /// The empty text removes it. False when changes are disabled or the file could not be written.
    static bool set_permanent_password(std::string_view password);
    static bool has_permanent_password();
    static bool is_using_preset_password();
    static bool has_usable_preset_password();
    static bool is_disable_change_permanent_password();
    static StorageAndSalt get_local_permanent_password_storage_and_salt();
    static StorageAndSalt get_preset_password_storage_and_salt();
    /// The salt to announce for password logins; empty when the password in effect is unusable.
    static std::string get_effective_permanent_password_salt();
    /// What a login is checked against, whichever password is in effect and whatever its stored form: SHA-256 of the
    /// password followed by `announced_salt`. Nothing when there is no usable permanent password.
    static std::optional<crypto::Digest> get_permanent_password_h1(std::string_view announced_salt);
    /// Generated and stored on first use.
    static std::string get_salt();
    /// False when refused, because a hashed password depends on the present salt.
    static bool set_salt(std::string_view salt);
    /// `length` characters drawn from an ASCII alphabet by a secure generator.
    static std::string get_auto_password_with_chars(std::size_t length, std::string_view alphabet = PASSWORD_ALPHABET);

    static std::string get_unlock_pin();
    static Result<void> set_unlock_pin(std::string_view pin);

    // Network.

    /// The server to use, with a port.
    static std::string get_rendezvous_server();
    /// The servers to register with, as configured. Never empty.
    static std::vector<std::string> get_rendezvous_servers();
    /// Notes a latency in microseconds (0: not known, -1: unreachable) and remembers the fastest server.
    static void update_latency(std::string_view server, std::int64_t latency);
    static void reset_online();
    static std::int32_t get_nat_type();
    static void set_nat_type(std::int32_t nat_type);
    static std::int32_t get_serial();
    static bool no_register_device();
    static NetworkKind get_network_type();
    static std::optional<Socks5Server> get_socks();
    static Result<void> set_socks(std::optional<Socks5Server> socks);

    // Paths. None of these touches the disk, and those under the home folder are empty when there is none.

    /// `name` inside the configuration folder.
    static std::filesystem::path path(const std::filesystem::path& name);
    /// The record file named by the application name and `suffix`.
    static std::filesystem::path file_(std::string_view suffix);
    static std::filesystem::path log_path();
    /// The home folder, else the working folder, else the temporary folder.
    static std::filesystem::path get_home();
    /// The socket of a local channel, for the process's effective user.
    static std::string ipc_path(std::string_view postfix);
};

/// The host's trusted-device grants as the settings file holds them: opaque text, unless someone put another kind of
/// value there.
struct GrantsField {
    std::string text{};
    bool is_text = true;

    bool operator==(const GrantsField&) const = default;
};

struct TrustedDeviceStores {
    std::string grants{};
    std::string legacy{};  ///< The earlier form, kept only to be emptied.
};

/// The time steps of one second-factor secret whose codes have let somebody in, in the order they did. A clock that was
/// wrong then may be put right in either direction, so a step is not forgotten for its time, only once as many later
/// ones have been spent.
struct SpentSteps {
    static constexpr std::size_t KEPT = 16;

    std::vector<std::int64_t> steps{};

    bool contains(std::int64_t step) const;
    /// Forgets the earliest one when more than `KEPT` have been spent.
    void add(std::int64_t step);

    bool operator==(const SpentSteps&) const = default;
};

/// What a damage took that the user should set again: a permanent password that the file held and that did not read.
inline constexpr std::string_view LOST_PERMANENT_PASSWORD = "permanent_password";
/// What a file that cannot be written loses: no change outlives the run.
inline constexpr std::string_view LOST_CHANGES = "changes";
/// What a file that cannot be read through its link loses: none of what the file that it was meant to name holds is in
/// effect.
inline constexpr std::string_view LOST_SETTINGS = "settings";

/// A settings file that did not load as it was, or that cannot be written.
struct SettingsDamage {
    std::filesystem::path file;
    /// Where the damage lies and what it is, such as "Bad TOML data at line 7, column 1: the key 'whitelist' is given
    /// twice".
    std::string reason;
    /// Where the file is kept as it was; empty when it held nothing to keep or no copy could be made.
    std::filesystem::path copy;
    /// Why `copy` is empty: "nothing_to_keep", "enough" (as many are kept as a start makes), "disk_full" or "failed".
    std::string no_copy;
    /// Of `LOST_PERMANENT_PASSWORD`, `LOST_CHANGES` and `LOST_SETTINGS`, what the user has lost by it; then each entry
    /// that a damaged file held and that did not read, as `lost_entries` names it (in quotes where it reads as one of
    /// those three).
    std::vector<std::string> lost{};

    bool operator==(const SettingsDamage&) const = default;
};

/// The settings record. For its two trusted-device fields the file is the authority: only `sync_trusted_devices`
/// writes them, so a stale copy of the record can never bring a revoked grant back.
struct Config2 {
    std::string rendezvous_server{};  ///< The fastest one seen.
    std::int32_t nat_type = 0;
    std::int32_t serial = 0;
    std::string unlock_pin{};
    std::string trusted_devices{};
    std::optional<GrantsField> trusted_devices_v2{};
    std::optional<Socks5Server> socks{};
    OptionMap options{};
    /// For each second-factor secret, by its fingerprint, the time steps whose codes let somebody in. The file is the
    /// authority for them too, so that no older copy of the record makes a spent code valid again.
    std::map<std::string, SpentSteps, std::less<>> spent_2fa_steps{};

    bool operator==(const Config2&) const = default;

    static Config2 get();
    /// Replaces and stores the record, unless it cannot be stored. False when it was equal already.
    static Result<bool> set(Config2 record);

    // These read the file, so they belong on the blocking pool.

    /// The record in memory, with the file's trusted-device fields.
    static Result<Config2> get_for_sync();
    static Result<TrustedDeviceStores> get_trusted_device_stores();
    static Result<bool> has_trusted_devices_v2();
    static Result<void> set_trusted_devices_v2(std::string grants);
    /// Writes the two trusted-device fields of `record` and leaves the rest of the file as it is.
    static Result<void> sync_trusted_devices(const Config2& record);
    static Result<SpentSteps> get_spent_2fa_steps(std::string_view secret);
    /// Adds `step` to those of `secret`, and forgets every other secret whose steps are all before `oldest`: only the
    /// secret in use lets anybody in.
    static Result<void> note_spent_2fa_step(std::string_view secret, std::int64_t step, std::int64_t oldest);

    /// Set while the settings file is damaged. What it lost may have kept people out, so meanwhile the host lets no
    /// one in, and the file is not written. Once the file has changed, it is read again: mended or removed, it ends
    /// the damage and its record takes effect. Reads the disk.
    static std::optional<SettingsDamage> damage();
    /// Stores what could be read of the damaged file as the settings, and so ends the damage. The file is kept beside
    /// first, whatever the bound of copies, unless a copy holds it already. False when there is none, or the file could
    /// not be kept (`damage` then says why), or the record could not be stored.
    static bool accept_damage();
    /// Set when the file is a link that can be neither read nor written, as the start found it: none of what it was
    /// meant to name is in effect, and no change is stored until the next start. It keeps no one out.
    static std::optional<SettingsDamage> unfollowed_link();
};

/// Keys that begin with "allow-", "stop-service", "direct-server" and "force-always-relay" are on only when "Y";
/// every other key is on unless "N".
bool option2bool(std::string_view key, std::string_view value);

/// A local option, with the defaults that depend on the rendezvous server and with language aliases resolved.
std::string get_local_option(std::string_view key);
/// Empty unless the custom client sets it.
std::string get_builtin_option(std::string_view key);
/// Empty unless the custom client fixes it.
std::string get_hard_setting(std::string_view key);

/// "Pavrinel", unless PAVRINEL_APP_NAME or the custom client names the application otherwise.
std::string get_app_name();
bool is_custom_client();
bool is_disable_tcp_listen();
bool use_ws();

/// The largest latency noted: positive when some server answers, -1 when all are unreachable, else 0.
std::int64_t get_online_state();

/// Whether an address or URL names a host of the public service.
bool is_public(std::string_view server);

/// Whether an address or URL names a host under ".invalid", which never exists: a placeholder such as the built-in
/// names of a build without a public service, or an administrator's way to name no server at all.
bool is_placeholder(std::string_view server);

/// The documentation link for a help topic. A peer can name topics only, never a link of its own.
std::optional<std::string> helper_url(std::string_view topic);

/// The folder of a user's channel sockets, or the shared one in /tmp for the channels of the privileged service. The
/// effective user's is in the session's runtime folder where there is one, and in /tmp otherwise.
std::string ipc_parent_dir_for_uid(std::uint32_t uid, std::string_view postfix);

}  // namespace vadro_common::config

namespace vadro_common {

/// The machine identity that servers are sent: a UUID as text, or the device's public key on a machine that has none.
/// The key that seals secrets at rest cannot be made from it.
Bytes get_uuid();

}  // namespace vadro_common
