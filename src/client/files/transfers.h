// The uploads and downloads of one connection.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "base/fs/read_job.h"
#include "base/fs/write_job.h"
#include "client/io_loop/peer_link.h"
#include "client/session.h"

namespace kelvoran::client {

class Transfers {
public:
    /// Hears of every job that fails on this machine.
    using FailureHook = std::function<void(int id, const Error& error)>;

    Transfers(Session& session, PeerLink& link, FailureHook on_failure)
        : session_(session), link_(link), on_failure_(std::move(on_failure)) {}

    // The user's commands.

    Task<> start(const data::Transfer& transfer);
    Task<> add_pending(const data::Transfer& transfer);
    void resume(const data::ResumeTransfer& command);
    void choose(const data::OverwriteChoice& choice);
    /// Tells the host even if there is no such job.
    Task<> cancel(int id);

    // The host's answers.

    bool is_download(int id) { return get_job(id, write_jobs_) != nullptr; }
    Task<> on_file_list(int id, base::fs::FileEntries files);
    Task<> on_digest(const vadro::FileTransferDigest& digest);
    Task<> on_block(const vadro::FileTransferBlock& block);
    void on_confirmation(const base::fs::Confirmation& confirmation);
    /// Gives how the job has ended, now that the host has done its part.
    Task<Result<>> on_done(int id);
    Task<> on_error(const vadro::FileTransferError& error);

    /// As a source it is ready while an upload has something to send and the network has room for it.
    std::optional<rt::Tick> take() const;
    void watch(const rt::Waker& waker) const;
    Task<> send_next_blocks();

    /// The unfinished jobs, as the peer's file keeps them.
    vadro_common::config::TransferSerde unfinished() const;

private:
    base::fs::TransferJobMeta meta_of(const data::Transfer& transfer) const;
    Task<base::fs::ReadJob*> add_upload(const data::Transfer& transfer);
    void on_upload_digest(const vadro::FileTransferDigest& digest);
    /// Applies the decision on a file to this end of its job, and tells the other.
    void decide(auto& job, const base::fs::Confirmation& decision);
    Task<> give_up(int id, Error error);

    Session& session_;
    PeerLink& link_;
    const FailureHook on_failure_;
    std::vector<base::fs::ReadJob> read_jobs_;
    std::vector<base::fs::WriteJob> write_jobs_;
    /// Documents from the host's printer, by job. Nothing here prints, so only their lengths are kept.
    std::map<int, std::uint64_t> print_jobs_;
};

/// Whether the request of an upload, which names all its files in one packet, is one that a host takes: a host ends the
/// session of a controller whose packet holds more, so such an upload fails before it is asked for.
Result<> check_fits_one_packet(const vadro::Message& request);

/// The rules that the host's file names follow.
base::fs::NameRules name_rules_of_host(const Session& session);

}  // namespace kelvoran::client
