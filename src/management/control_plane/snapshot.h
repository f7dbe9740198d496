// The signed client configuration: checking it, and keeping the last good one. docs/control-plane.md has the formats.
#pragma once

#include "common/json.h"
#include "vadro_common/config/config.h"

namespace kelvoran::management {

/// The text under `key`; empty if `object` is no object or has no text there.
std::string text_at(const Json& object, std::string_view key);

/// What a manifest says, once its signature has been checked.
struct Manifest {
    /// The client configuration's SHA-256, in hexadecimal.
    std::string checksum;
    /// By artifact name.
    Json revisions = Json::object();

    static Result<Manifest> verify(const Json& envelope, std::string_view release_key);

    /// The options in `artifact`, if it is the one that this manifest names.
    Result<vadro_common::config::OptionMap> options_of(ByteView artifact) const;
};

/// One pull, as the control plane sent it. The signed parts are kept signed, and are checked again when they are used.
struct Snapshot {
    Json envelope;
    std::string artifact;
    Json relays = Json::array();

    static std::optional<Snapshot> load();
    /// Whether it would load again once stored.
    Result<> fits() const;
    Result<> store() const;

    Result<vadro_common::config::OptionMap> verified_options(std::string_view release_key) const;

    /// Unverified, and so good only for taking the options back.
    vadro_common::config::OptionMap claimed_options() const;

    bool operator==(const Snapshot&) const = default;

private:
    std::string text() const;
};

}  // namespace kelvoran::management
