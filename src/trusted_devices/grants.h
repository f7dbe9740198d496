// The host's record of the devices that it trusts, and its sealed place in the settings file.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vadro_common/crypto.h"

namespace kelvoran::trusted_devices {

using vadro_common::crypto::Digest;

/// A credential is this many random bytes.
inline constexpr std::size_t CREDENTIAL_SIZE = 32;

/// Compares in constant time.
bool same_digest(const Digest& a, const Digest& b);

/// A controller, in the words of its login request.
struct Device {
    /// What the grants keep of each, in bytes: more than any real device's, and little enough that the grants never
    /// swell the settings file.
    static constexpr std::size_t LONGEST_ID = 128;
    static constexpr std::size_t LONGEST_NAME = 256;
    static constexpr std::size_t LONGEST_PLATFORM = 64;

    std::string id{};
    std::string name{};
    std::string platform{};

    /// Ids are cut alike wherever they are kept or compared, so that a grant still holds for its device.
    static std::string kept_id(std::string_view id);
    /// As the grants keep it.
    Device kept() const;

    bool operator==(const Device&) const = default;
};

struct Grant {
    Digest id{};  ///< The SHA-256 of the credential, which the host does not keep.
    Device device{};
    std::int64_t created_at = 0;  ///< Times are milliseconds since the Unix epoch.
    std::optional<std::int64_t> expires_at{};

    bool operator==(const Grant&) const = default;
};

struct Grants {
    /// Past these, the oldest grant gives way to a new one.
    static constexpr std::size_t MOST_RECORDS = 100;

    std::optional<Digest> scope{};  ///< Of the authentication settings that the grants were issued under.
    Digest generation{};            ///< Changes with every revocation, so that a login under way notices it.
    std::vector<Grant> records{};

    /// Drops every grant and starts a new generation.
    void revoke(const Digest& new_scope);
    /// Whether `device_id` holds the grant. The ids of grants are compared in constant time.
    bool holds(const Digest& grant_id, std::string_view device_id) const;
    /// In place of the device's earlier grant, and of the oldest ones beyond `MOST_RECORDS`.
    void add(Grant grant);
    /// The records as a JSON array.
    std::string records_as_json() const;
};

/// The authentication settings at one moment.
struct Snapshot {
    Digest scope{};
    std::uint32_t expiration_days = 0;
    bool enabled = false;
    std::string second_factor{};  ///< The text of option "2fa".

    static Snapshot take();
};

/// Exclusive access to the grants, for as long as the object lives. Everything here blocks on the settings file.
class GrantsStorage {
public:
    static GrantsStorage lock();

    /// No store reads as no grants; a damaged one is an error.
    Result<Grants> read() const;
    Result<void> write(const Grants& grants) const;

    /// The grants that hold now. Those that have fallen are dropped from the file as well.
    Result<Grants> read_current(const Snapshot& snapshot, std::int64_t now_ms) const;
    /// Replaces the store, whatever its state, by an empty one for the present settings.
    Result<void> revoke_all() const;
    /// Binds grants issued under scope `from` to scope `to`, for settings that changed their text but not what they
    /// let in.
    Result<void> carry_over(const Digest& from, const Digest& to) const;

private:
    struct Opened {
        Grants grants{};
        bool under_former_key = false;  ///< They must be sealed again under this machine's key.
    };

    explicit GrantsStorage(std::mutex& mutex) : lock_(mutex) {}
    Result<Opened> open() const;

    std::scoped_lock<std::mutex> lock_;
};

}  // namespace kelvoran::trusted_devices
