// What the store needs to know about the machine that it runs on.
#pragma once

#include <functional>
#include <mutex>

#include "platform/machine.h"

namespace vadro_common::config {

/// A UUID derived from the system's machine id with a keyed hash, so that the id itself stays private.
Result<std::string> system_uuid();

/// The real machine, unless a test answers otherwise.
struct Machine {
    std::function<Result<std::string>()> uuid = system_uuid;
    std::function<Result<std::string>()> hostname = platform::hostname;
    std::function<std::vector<platform::NetworkInterface>()> interfaces = platform::network_interfaces;

    /// The low 29 bits of the first hardware address, in decimal. A physical interface is preferred, because virtual
    /// ones get new addresses when they are made again.
    std::optional<std::string> auto_id() const;
    /// The host name with "-" for its spaces; the automatic id when it cannot be read.
    std::optional<std::string> hostname_id() const;
};

/// Remembers the machine's UUID once it could be read, and keeps asking until then.
class UuidCache {
public:
    explicit UuidCache(std::function<Result<std::string>()> read) : read_(std::move(read)) {}

    std::optional<std::string> get();

private:
    void read_patiently();

    std::function<Result<std::string>()> read_;
    std::mutex mutex_;
    std::optional<std::string> uuid_;
    bool asked_before_ = false;
    int failures_logged_ = 0;
};

}  // namespace vadro_common::config
