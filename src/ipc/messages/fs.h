// The file operations that a host connection hands over to the connection manager.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ipc/messages/one_of.h"
#include "rt/prelude.h"

namespace kelvoran::ipc {

struct FSMembers {
    struct ReadEmptyDirs {
        std::string dir{};
        bool include_hidden = false;
    };
    struct ReadDir {
        std::string dir{};
        bool include_hidden = false;
    };
    struct ReadAllFiles {
        std::string path{};
        int32_t id = 0;
        bool include_hidden = false;
        int32_t conn_id = 0;
    };
    struct RemoveDir {
        std::string path{};
        int32_t id = 0;
        bool recursive = false;
    };
    struct RemoveFile {
        std::string path{};
        int32_t id = 0;
        int32_t file_num = 0;
    };
    struct CreateDir {
        std::string path{};
        int32_t id = 0;
    };
    struct Rename {
        int32_t id = 0;
        std::string path{};
        std::string new_name{};
    };

    // Uploads to this machine.
    struct NewWrite {
        std::string path{};
        int32_t id = 0;
        int32_t file_num = 0;
        std::vector<std::pair<std::string, uint64_t>> files{};  ///< Name and modification time.
        bool overwrite_detection = false;
        uint64_t total_size = 0;
        int32_t conn_id = 0;
    };
    struct CancelWrite {
        int32_t id = 0;
    };
    struct WriteBlock {
        int32_t id = 0;
        int32_t file_num = 0;
        Bytes data{};  ///< Travels as a raw frame of its own after the request.
        bool compressed = false;
    };
    struct WriteDone {
        int32_t id = 0;
        int32_t file_num = 0;
    };
    struct WriteError {
        int32_t id = 0;
        int32_t file_num = 0;
        std::string err{};
    };
    struct WriteOffset {
        int32_t id = 0;
        int32_t file_num = 0;
        uint32_t offset_blk = 0;
    };
    struct CheckDigest {
        int32_t id = 0;
        int32_t file_num = 0;
        uint64_t file_size = 0;
        uint64_t last_modified = 0;
        bool is_upload = false;
        bool is_resume = false;
    };
    struct SendConfirm {
        Bytes bytes{};  ///< An encoded `FileTransferSendConfirmRequest`.
    };

    // Downloads from this machine.
    struct ReadFile {
        std::string path{};
        int32_t id = 0;
        int32_t file_num = 0;
        bool include_hidden = false;
        int32_t conn_id = 0;
        bool overwrite_detection = false;
    };
    struct CancelRead {
        int32_t id = 0;
        int32_t conn_id = 0;
    };
    struct SendConfirmForRead {
        int32_t id = 0;
        int32_t file_num = 0;
        bool skip = false;
        uint32_t offset_blk = 0;
        int32_t conn_id = 0;
    };

    using Members = TypeList<ReadEmptyDirs, ReadDir, ReadAllFiles, RemoveDir, RemoveFile, CreateDir, Rename, NewWrite,
                             CancelWrite, WriteBlock, WriteDone, WriteError, WriteOffset, CheckDigest, SendConfirm,
                             ReadFile, CancelRead, SendConfirmForRead>;
};

/// One file request. `id` is the controller's job id, `file_num` an index into that job's file list, and `conn_id`
/// the host connection that asks. Paths are as the controller sent them.
struct FS : OneOf<FSMembers> {
    using OneOf::OneOf;
};

}  // namespace kelvoran::ipc
