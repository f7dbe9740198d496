// Folders that are being emptied one file at a time, on either machine.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/fs/names.h"
#include "client/data.h"

namespace kelvoran::client {

struct RemoveJob {
    base::fs::FileEntries files{};
    std::string path{};
    std::string separator{};
    bool is_remote = false;
    /// Each file is followed by the next without the user being asked.
    bool no_confirm = false;
};

/// Who reports on a job. The host has no say in what is removed from this machine.
enum class Reporter : bool { ThisMachine, Host };

class Removals {
public:
    /// Replaces a job with the same id.
    void add(int id, RemoveJob job) { jobs_.insert_or_assign(id, std::move(job)); }
    void cancel(int id) { jobs_.erase(id); }
    void skip_confirmation(int id);

    /// The host's answer to the question what a folder of its own holds.
    void set_remote_files(int id, base::fs::FileEntries files);

    /// File `file_num` has been dealt with. Gives the command that removes the next, if that is to follow by itself.
    std::optional<data::RemoveFile> on_status(int id, int file_num, Reporter reporter);

private:
    std::map<int, RemoveJob> jobs_;
};

}  // namespace kelvoran::client
