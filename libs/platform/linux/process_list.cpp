#include "platform/process_list.h"

#include <sys/stat.h>

#include "platform/process.h"
#include "rt/file.h"
#include "rt/text.h"

namespace platform {
namespace {

std::optional<ProcessInfo> describe(const std::filesystem::path& folder) {
    const auto pid = rt::parse<std::int32_t>(folder.filename().string());
    const auto executable = pid ? executable_of(*pid) : std::nullopt;
    struct stat status{};
    if (!executable || ::stat(folder.c_str(), &status) != 0) return std::nullopt;

    ProcessInfo process{.pid = *pid, .uid = status.st_uid, .executable = *executable};
    const Bytes command_line = rt::read_file(folder / "cmdline").value_or("");
    // Every argument ends in a NUL, so the last piece is none.
    if (const auto pieces = rt::split(command_line, '\0'); pieces.size() > 2) process.first_argument = pieces[1];
    return process;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> processes;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        if (auto process = describe(entry->path())) processes.push_back(std::move(*process));
    }
    return processes;
}

}  // namespace platform
