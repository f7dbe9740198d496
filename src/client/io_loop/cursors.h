// Passes the host's cursor shapes on to the interface, once they have proved sound.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "client/ui_handler.h"
#include "rt/prelude.h"

namespace kelvoran::client {

/// `cursor` with its pixels decompressed. Sizes are checked before anything is allocated.
Result<vadro::CursorData> decode_cursor_data(vadro::CursorData cursor);

class Cursors {
public:
    explicit Cursors(InvokeUiSession& ui) : ui_(ui) {}

    /// Hosts before 1.5.0 send the same shape under ever new ids, so their shapes are named by content instead.
    void set_dedupe(bool on) { dedupes_ = on; }

    void on_shape(vadro::CursorData cursor);
    void on_id(std::uint64_t id);

private:
    void set_cursor_data_by_content(vadro::CursorData cursor);
    /// False when the shape was rejected; the interface then keeps whatever it knows as `shown_id`.
    bool show(vadro::CursorData cursor, std::uint64_t shown_id);

    InvokeUiSession& ui_;
    bool dedupes_ = true;
    /// The content that each of the host's ids showed last.
    std::unordered_map<std::uint64_t, std::uint64_t> peer_ids_;
    /// The contents whose pixels the interface has.
    std::unordered_set<std::uint64_t> known_contents_;
};

}  // namespace kelvoran::client
