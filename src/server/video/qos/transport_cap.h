// A limit on the bit rate, learnt from the datagrams that one viewer loses.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvoran::server {

class TransportCap {
public:
    struct Report {
        std::uint32_t loss_permille = 0;
        std::uint32_t received_kbps = 0;
        std::uint32_t sent_kbps = 0;
        std::uint32_t encoder_kbps = 0;
    };

    void on_report(const Report& report);

    std::optional<std::uint32_t> kbps() const { return kbps_; }

private:
    void relax(std::uint32_t encoder_kbps);

    std::optional<std::uint32_t> kbps_;
    unsigned good_reports_ = 0;
};

}  // namespace kelvoran::server
