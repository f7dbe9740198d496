// A record that is loaded on first use and then kept in memory.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>

#include "rt/owner.h"
#include "rt/prelude.h"

namespace vadro_common::config {

/// Editors take turns and work on a copy, so that readers, which are everywhere, never wait for an editor's disk.
template <class Record>
class Cached {
public:
    explicit Cached(std::function<Record()> load) : load_(std::move(load)) {}

    /// The result of `look(record)`.
    auto read(auto&& look) const {
        load_once();
        const std::shared_lock lock(record_mutex_);
        return std::invoke(look, std::as_const(record_));
    }

    Record copy() const { return read(std::identity()); }

    /// The result of `change(draft)`, which also writes the file. The draft becomes the record afterwards.
    auto edit(auto&& change) {
        load_once();
        const std::scoped_lock turn(editor_mutex_);
        Record draft = record_;
        const rt::Defer publish([&] {
            const std::scoped_lock lock(record_mutex_);
            std::swap(record_, draft);
        });
        return change(draft);
    }

    /// Applies `change` and, if that made a difference, calls `store` with the new record, which gives whether it has
    /// stored it. Only then does the record become the new one: what is in effect is what the file holds. Whether it
    /// changed.
    Result<bool> update(auto&& change, auto&& store) {
        return edit([&](Record& draft) -> Result<bool> {
            change(draft);
            if (draft == record_) return false;
            if (Result<void> stored = store(draft); !stored) {
                draft = record_;
                return fail(std::move(stored).error());
            }
            return true;
        });
    }

private:
    void load_once() const {
        std::call_once(loaded_, [this] { record_ = load_(); });
    }

    std::function<Record()> load_;
    mutable std::once_flag loaded_;
    std::mutex editor_mutex_;
    mutable std::shared_mutex record_mutex_;
    mutable Record record_;
};

}  // namespace vadro_common::config
