// What the fuzz targets share: their entry point, a check that a fuzzer notices, and ways to take an input apart.
#pragma once

#include <cstdlib>
#include <source_location>

#include "rt/prelude.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

inline void require(bool holds, std::source_location where = std::source_location::current()) {
    if (holds) return;
    fmt::print(stderr, "{}:{}: this does not hold\n", where.file_name(), where.line());
    std::abort();
}

inline ByteView view(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// A series of steps, each a byte for the target to interpret, a byte of length, and a packet of that length.
class Script {
public:
    struct Step {
        std::uint8_t control;
        /// Valid until the next step.
        ByteView packet;
    };

    explicit Script(ByteView input) : rest_(input) {}

    std::optional<Step> next() {
        if (rest_.size() < 2) return std::nullopt;
        const auto control = static_cast<std::uint8_t>(rest_[0]);
        const ByteView packet = rest_.substr(2, static_cast<std::uint8_t>(rest_[1]));
        rest_.remove_prefix(2 + packet.size());
        packet_ = std::vector<char>(packet.begin(), packet.end());
        return Step{control, ByteView(packet_.data(), packet_.size())};
    }

private:
    ByteView rest_;
    /// An allocation of its own and of its exact size, so that a read past its end is caught.
    std::vector<char> packet_;
};

}  // namespace fuzz
