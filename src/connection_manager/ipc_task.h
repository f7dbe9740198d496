// The connection manager's whole conversation with one host connection.
#pragma once

#include "connection_manager/connection_manager.h"
#include "connection_manager/file_service.h"
#include "ipc/connection.h"

namespace kelvoran::cm {

/// Runs until the host connection says goodbye or is gone. It is the stream's only reader and only writer. Without
/// `make_file_service`, file requests are dropped.
Task<> ipc_task(ipc::ConnectionTmpl stream, ConnectionManager& manager, FileServiceFactory make_file_service);

/// Serves the connection manager's channel for the life of the process, with a task on the caller's strand for each
/// host connection. Returns only if it cannot listen, having asked the interface to quit.
Task<> start_ipc(ConnectionManager& manager, FileServiceFactory make_file_service = {});

}  // namespace kelvoran::cm
