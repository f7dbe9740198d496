// What the decoders of a session hold, counted as the libraries allocate it. A stream's headers may say less than
// its decoder keeps (pictures held back to be put in order, references past those stated), so the bound is kept
// where the memory is taken, and an allocation that would pass it fails there, failing the frame that asked for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace prask {

/// The bound of all the decoders of a session. They take from it on their own threads, and the libraries give back
/// from theirs.
class DecodingMemory {
public:
    explicit DecodingMemory(std::int64_t bytes) : left_(bytes) {}
    DecodingMemory(const DecodingMemory&) = delete;

    /// False, and nothing taken, where it would pass the bound.
    bool take(std::int64_t bytes);
    void give(std::int64_t bytes);
    std::int64_t left() const { return left_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> left_;
};

/// What one decoder holds of its session's memory. The memory that a library allocates may be given back after the
/// decoder has gone, so each allocation keeps the account alive.
class MemoryAccount {
public:
    /// Unbounded where `memory` is null.
    explicit MemoryAccount(std::shared_ptr<DecodingMemory> memory) : memory_(std::move(memory)) {}
    MemoryAccount(const MemoryAccount&) = delete;
    ~MemoryAccount() { give(reserved_); }

    /// False where the session's bound would be passed; the refusal is remembered.
    bool take(std::int64_t bytes);
    void give(std::int64_t bytes);
    /// Keeps `bytes` at least taken besides what is taken and given back, for what is counted otherwise than as it
    /// is allocated. Called from one thread.
    bool hold_at_least(std::int64_t bytes);

    std::int64_t held() const { return held_.load(std::memory_order_relaxed); }
    /// Whether an allocation was refused since the last call.
    bool take_refusal() { return refused_.exchange(false); }

private:
    std::shared_ptr<DecodingMemory> memory_;
    std::atomic<std::int64_t> held_ = 0;
    std::atomic<std::int64_t> reserved_ = 0;  ///< Of `held_`, through `hold_at_least`.
    std::atomic<bool> refused_ = false;
};

/// What a library keeps of its own at the largest it has needed, until it is closed: its tables of the units of the
/// largest packet it has split, say. Taken from an account as it grows, and given back when this goes. Used from one
/// thread.
class LargestHeld {
public:
    explicit LargestHeld(std::shared_ptr<MemoryAccount> account) : account_(std::move(account)) {}
    LargestHeld(const LargestHeld&) = delete;
    ~LargestHeld() { account_->give(bytes_); }

    /// Keeps `bytes` at least taken. False, and nothing more taken, where the account refuses the rest.
    bool hold_at_least(std::int64_t bytes);
    /// Gives back all that is held, once the library has let go of it.
    void give_back();
    std::int64_t held() const { return bytes_; }

private:
    std::shared_ptr<MemoryAccount> account_;
    std::int64_t bytes_ = 0;
};

/// Buffers for a library's pictures, each counted in an account from when it is allocated to when it is freed. One
/// that the library gives back is kept for the next of its size, as the libraries' own allocators keep theirs.
class PictureBuffers {
public:
    explicit PictureBuffers(std::shared_ptr<MemoryAccount> account) : account_(std::move(account)) {}
    PictureBuffers(const PictureBuffers&) = delete;
    ~PictureBuffers();

    /// Zeroed, and aligned for the widest vectors; null where the account refuses it. From any thread.
    std::uint8_t* take(std::size_t size);
    /// What `take` gave for `size`.
    void give_back(std::uint8_t* data, std::size_t size);

private:
    struct Buffer {
        std::uint8_t* data;
        std::size_t size;
    };

    void drop(const Buffer& buffer);

    std::shared_ptr<MemoryAccount> account_;
    std::mutex mutex_;
    std::vector<Buffer> free_;
};

}  // namespace prask
