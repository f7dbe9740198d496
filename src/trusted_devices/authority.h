// Managing the host's trusted devices: listing, renewing and revoking their grants.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "rt/prelude.h"
#include "vadro_common/crypto.h"

namespace kelvoran::trusted_devices::authority {

/// Names a grant, as `Devices` lists it: 32 bytes.
using GrantId = vadro_common::crypto::Digest;

struct List {
    bool operator==(const List&) const = default;
};

/// Revokes every grant. This also replaces a damaged store.
struct Clear {
    bool operator==(const Clear&) const = default;
};

struct Remove {
    std::vector<GrantId> ids{};
    bool operator==(const Remove&) const = default;
};

/// Gives grants that have not expired their full term again.
struct Renew {
    std::vector<GrantId> ids{};
    bool operator==(const Renew&) const = default;
};

using Request = std::variant<List, Clear, Remove, Renew>;

struct Done {
    bool operator==(const Done&) const = default;
};

/// The answer to `List`.
struct Devices {
    std::string json{};  ///< An array of grants, as in docs/trusted-devices.md.
    bool operator==(const Devices&) const = default;
};

using Response = std::variant<Done, Devices>;

/// Blocks on the settings file.
Result<Response> serve(const Request& request, std::int64_t now_ms);

/// `serve`, on the blocking pool.
Task<Result<Response>> request(Request request);

}  // namespace kelvoran::trusted_devices::authority
