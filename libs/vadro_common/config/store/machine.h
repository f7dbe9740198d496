// What the store needs to know about the machine that it runs on.
#pragma once

#include <functional>
#include <mutex>

#include "platform/machine.h"
#include "vadro_common/crypto.h"

namespace vadro_common::config {

/// What the system's machine id yields: two keyed hashes of it. So the UUID, which servers are sent, gives away neither
/// the id nor the key that seals the secrets in the files.
struct MachineIdentity {
    std::string uuid;
    crypto::Key sealing_key;

    static MachineIdentity of(std::string_view machine_id);
};

/// The real machine, unless a test answers otherwise.
struct Machine {
    /// Private to this machine: only what `MachineIdentity` makes of it is used.
    std::function<Result<std::string>()> id = platform::machine_id;
    std::function<Result<std::string>()> hostname = platform::hostname;
    std::function<std::vector<platform::NetworkInterface>()> interfaces = platform::network_interfaces;

    /// The low 29 bits of the first hardware address, in decimal. A physical interface is preferred, because virtual
    /// ones get new addresses when they are made again.
    std::optional<std::string> auto_id() const;
    /// The host name with "-" for its spaces; the automatic id when it cannot be read.
    std::optional<std::string> hostname_id() const;
};

/// Remembers the machine's identity once its id could be read, and keeps asking until then.
class IdentityCache {
public:
    explicit IdentityCache(std::function<Result<std::string>()> read_id) : read_(std::move(read_id)) {}

    std::optional<MachineIdentity> get();

private:
    void read_patiently();

    std::function<Result<std::string>()> read_;
    std::mutex mutex_;
    std::optional<MachineIdentity> identity_;
    bool asked_before_ = false;
    int failures_logged_ = 0;
};

}  // namespace vadro_common::config
