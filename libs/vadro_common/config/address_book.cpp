#include "vadro_common/config/address_book.h"

#include <nlohmann/json.hpp>

#include "rt/file.h"
#include "rt/text.h"
#include "vadro_common/compress.h"
#include "vadro_common/config/format/records.h"
#include "vadro_common/config/password_security.h"

namespace vadro_common::config {
namespace {

std::optional<Ab> unpack(ByteView sealed) {
    const std::optional<Bytes> compressed = password_security::sealer().open(sealed);
    if (!compressed) return std::nullopt;
    const std::optional<Document> document = parse_json(rt::to_utf8_lossy(decompress(*compressed)));
    if (!document) return std::nullopt;
    Result<Ab> cache = read_record<Ab>(*document);
    return cache ? std::optional(*std::move(cache)) : std::nullopt;
}

bool is_personal(const AbEntry& book) {
    return book.name == "My address book" || book.name == "Legacy address book";
}

}  // namespace

std::filesystem::path Ab::path() {
    return Config::path(get_app_name() + "_ab");
}

Ab Ab::load() {
    if (const Result<Bytes> sealed = rt::read_file(path())) {
        if (std::optional<Ab> cache = unpack(*sealed)) return *std::move(cache);
    }
    std::error_code ignored;
    std::filesystem::remove(path(), ignored);
    return {};
}

std::optional<Bytes> Ab::password_hash(std::string_view peer_id, std::string_view signed_in_token) const {
    if (signed_in_token.empty() || signed_in_token != access_token) return std::nullopt;
    const auto book = std::ranges::find_if(ab_entries, is_personal);
    if (book == ab_entries.end()) return std::nullopt;
    const auto peer = std::ranges::find(book->peers, peer_id, &AbPeer::id);
    if (peer == book->peers.end() || peer->hash.empty()) return std::nullopt;
    return crypto::base64_decode(peer->hash);
}

}  // namespace vadro_common::config
