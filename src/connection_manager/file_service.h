// The file operations of one host connection, as its task in the connection manager drives them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ipc/data.h"
#include "rt/channel.h"

namespace kelvoran::cm {

/// Lives as long as its connection, and its jobs with it. Each call is awaited before the next is made.
class FileService {
public:
    virtual ~FileService() = default;

    /// A `WriteBlock` arrives with its data.
    virtual Task<> handle_fs(ipc::FS request) = 0;

    virtual bool has_read_jobs() const = 0;
    /// Moves every read job one step on. Called every few milliseconds while there are any, but never before all that
    /// was queued for the host connection has been written.
    virtual Task<> advance_read_jobs(std::int32_t conn_id) = 0;
};

/// `host_tx` takes the service's answers. A `FileBlockFromCM` is queued as one item, with its data.
using FileServiceFactory = std::function<std::unique_ptr<FileService>(rt::Sender<ipc::Data> host_tx)>;

/// The service that works on this machine's files. It checks no permission: the host connection has.
std::unique_ptr<FileService> make_file_service(rt::Sender<ipc::Data> host_tx);

}  // namespace kelvoran::cm
