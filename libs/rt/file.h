// Whole reads and writes on files and descriptors. They block.
#pragma once

#include <filesystem>

#include "rt/bytes.h"
#include "rt/error.h"

namespace rt {

Result<Bytes> read_file(const std::filesystem::path& path);

/// Reads until the end of the file or pipe.
Result<Bytes> read_all(int fd);

Result<> write_all(int fd, ByteView bytes);

}  // namespace rt
