// A network of the test's own, with an address that is not loopback, and a firewall to lose packets with.
#pragma once

#include <sched.h>

#include "rt/select.h"
#include "support/temp_config.h"

/// Threads inherit the network, so this must be made before the first task or connection.
class PrivateNetwork {
public:
    PrivateNetwork() {
        [[maybe_unused]] static const bool entered = enter();
        nft("flush ruleset; add table ip lossy; add chain ip lossy in { type filter hook input priority 0; }");
    }

    /// Drops the arriving packets that match, such as "udp length > 1000".
    void drop(std::string_view match) const { nft(fmt::format("add rule ip lossy in {} counter drop", match)); }
    void heal() const { nft("flush chain ip lossy in"); }
    bool has_dropped() const { return !nft("list chain ip lossy in").contains("packets 0 "); }

private:
    static bool enter() {
        if (::unshare(CLONE_NEWNET) != 0) throw std::runtime_error("cannot make a network namespace");
        support::run({"ip", "link", "set", "lo", "up"});
        support::run({"ip", "address", "add", "10.77.0.1/32", "dev", "lo"});
        return true;
    }

    static std::string nft(const std::string& commands) { return support::run({"nft", commands}); }

    support::TempConfig config_;
};

/// Bytes in which any misplaced piece shows.
inline Bytes pattern(size_t size, unsigned seed = 1) {
    Bytes bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>((seed = seed * 1664525 + 1013904223) >> 24 | 1);
    return bytes;
}

/// The next item of a source, for a plain thread.
template <rt::Source S>
rt::ItemOf<S> next_of(S& source) {
    std::optional<rt::ItemOf<S>> item;
    support::must(rt::block_on(
        rt::timeout(60s, rt::select(rt::on(source, [&](auto taken) { item.emplace(std::move(taken)); })))));
    return std::move(*item);
}
