#include "rt/file.h"

#include <fcntl.h>

#include <array>

#include "rt/owner.h"

namespace rt {

Result<Bytes> read_file(const std::filesystem::path& path) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(os_error());
    return read_all(file.get());
}

Result<Bytes> read_all(int fd) {
    Bytes bytes;
    std::array<char, 16 * 1024> chunk;
    while (const auto size = TEMP_FAILURE_RETRY(::read(fd, chunk.data(), chunk.size()))) {
        if (size < 0) return fail(os_error());
        bytes.append(chunk.data(), size);
    }
    return bytes;
}

Result<> write_all(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        const auto size = TEMP_FAILURE_RETRY(::write(fd, bytes.data(), bytes.size()));
        if (size < 0) return fail(os_error());
        bytes.remove_prefix(size);
    }
    return ok();
}

}  // namespace rt
